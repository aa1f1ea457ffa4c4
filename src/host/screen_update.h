// ScreenUpdate: what the program asks of the screen, as operations that any
// host can carry out on its console, by sending terminal control bytes or by
// calling the console's own functions.
//
// An update is a plain list, built by the screen model and handed whole to
// ConsoleHost::DrawScreen, which carries the operations out in order. Rows and
// columns are 1-based. The update owns its text.
#ifndef DEMOPREP_HOST_SCREEN_UPDATE_H_
#define DEMOPREP_HOST_SCREEN_UPDATE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace demoprep {

struct ScreenOperation {
  enum class Kind {
    kSetPen,           // later text and erasing take `attribute`
    kEraseScreen,      // every cell blank, in the pen's colours
    kEraseRow,         // the cursor's whole row blank; the cursor stays
    kMoveCursor,       // the cursor to `row`, `column`
    kWriteText,        // `text` from the cursor on, moving the cursor
    kResetAttributes,  // the console's own colours back, no cell changed
  };
  Kind kind = Kind::kWriteText;
  int row = 0;
  int column = 0;
  std::uint8_t attribute = 0;  // a text-mode attribute: 0x07 grey on black
  std::string text;
  friend bool operator==(const ScreenOperation&,
                         const ScreenOperation&) = default;
};

class ScreenUpdate {
 public:
  void SetPen(std::uint8_t attribute);
  void EraseScreen();
  void EraseRow();
  void MoveCursor(int row, int column);
  // Text written straight after text joins it.
  void WriteText(std::string_view bytes);
  void ResetAttributes();
  // The operations of `later` after these.
  void Append(const ScreenUpdate& later);

  bool empty() const { return operations_.empty(); }
  const std::vector<ScreenOperation>& operations() const { return operations_; }

 private:
  std::vector<ScreenOperation> operations_;
};

}  // namespace demoprep

#endif  // DEMOPREP_HOST_SCREEN_UPDATE_H_
