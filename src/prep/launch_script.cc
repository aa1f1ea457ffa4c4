#include "prep/launch_script.h"

#include "services/failure.h"

namespace demoprep {

std::int16_t FindFrom(std::int16_t, const ByteString&, const ByteString&) {
  Raise(kIllegalFunctionCall);
}
void OverlayAt(ByteString&, std::int16_t, const ByteString&) {
  Raise(kIllegalFunctionCall);
}
void RewriteLaunchScript(ByteString&) { Raise(kIllegalFunctionCall); }

}  // namespace demoprep
