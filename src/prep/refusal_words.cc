#include "prep/refusal_words.h"

#include <string_view>

namespace demoprep {

namespace {

std::string_view CauseWords(ProbeCause cause) {
  switch (cause) {
    case ProbeCause::kSystem:
      return "";
    case ProbeCause::kUntrustedLink:
      return "Symbolic link of another user, not followed";
    case ProbeCause::kDirectory:
      return "Is a directory";
    case ProbeCause::kNotRegular:
      return "Not a regular file";
    case ProbeCause::kNotOnDisk:
      return "Not a file on a disk";
    case ProbeCause::kDanglingLink:
      return "Symbolic link that points nowhere";
    case ProbeCause::kSymbolicLink:
      return "Symbolic link";
    case ProbeCause::kNotTheOpenedFile:
      return "Not the file that was opened";
    case ProbeCause::kOtherName:
      return "Has another name";
    case ProbeCause::kMountedOver:
      return "Mounted over";
    case ProbeCause::kFixedEntries:
      return "Directory lets no entry be replaced";
    case ProbeCause::kNotLookedAt:
      return "Cannot be looked at";
    case ProbeCause::kOwnerNotKept:
      return "Owner and group cannot be kept";
    case ProbeCause::kAttributesNotKept:
      return "Attributes cannot be kept";
    case ProbeCause::kModeNotKept:
      return "Mode cannot be kept";
    case ProbeCause::kNoTemporary:
      return "No file can be made beside it";
    case ProbeCause::kOpaqueVolume:
      return "Volume does not show all a file carries";
    case ProbeCause::kFlagsUnseen:
      return "Its flags cannot be read";
    case ProbeCause::kFileFlags:
      return "Has flags of its own";
    case ProbeCause::kUnlistedAttributes:
      return "May carry attributes only root can list";
    case ProbeCause::kNoUnnamedFile:
      return "No unnamed file can be made beside it";
    case ProbeCause::kReadOnlyAttribute:
      return "Has the read-only attribute";
  }
  return "";
}

}  // namespace

std::string RefusalWords(const Refusal& refusal) {
  std::string words;
  switch (refusal.call) {
    case RefusedCall::kOpen:
      words = refusal.access == Access::kRead ? "cannot be read"
              : refusal.access == Access::kReadWrite
                  ? "cannot be read and written"
                  : "cannot be written";
      break;
    case RefusedCall::kCreate:
      words = "cannot be created";
      break;
    case RefusedCall::kRead:
      words = "cannot be read";
      break;
    case RefusedCall::kWrite:
      words = "cannot be written";
      break;
    case RefusedCall::kClose:
      words = "cannot be closed";
      break;
  }
  if (!refusal.reason.empty()) words += ": " + refusal.reason;
  return words;
}

std::string ProbedWords(const Probed& probed) {
  std::string words(CauseWords(probed.cause));
  if (!words.empty() && !probed.reason.empty()) words += ": ";
  return words + probed.reason;
}

}  // namespace demoprep
