#pragma once
// The main window's behaviour, free of any GUI toolkit: what happens when a
// file is opened or dropped, when an export is asked for, on every tick of the
// progress timer and when an option changes. The window on screen implements
// TForm1View and forwards its events here; tests drive the same class through
// a fake view, a fake clock and fake exports.
//
// Readers are shared: the window holds the current one and every running
// export job holds the one it reads, so a reader is freed as soon as neither
// needs it any more.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/m_export_svg.h"
#include "pdo/pdo_format.h"

namespace vellumark {

// The controls whose state the window's logic sets or reads.
enum class TControl {
  btnOpen,
  PageCtrl,
  btnSaveSvg,
  btnSavePdf,
  btnSaveObj,
  cbSvgDpi,
  cbMinDpi,
  chbFilterTexture
};
enum class TCheckBox {
  chbOutlineLayer,
  chbTextureLayer,
  chbFoldLines,
  chbTabs,
  chbFoldLinesEx,
  chbFaceLayer,
  chbNormalize,
  chbFilterTexture,
  chbFlipVCoord
};
enum class TComboBox { cbSvgDpi, cbMinDpi };

// What a save dialog is set up with before it runs.
struct TSaveDialogSetup {
  std::string FilterName;     // "Inkscape SVG"
  std::string FilterPattern;  // "*.svg"
  std::string DefaultExt;     // ".svg"
  std::string FileName;       // proposed name, no folder
};

// Everything the logic asks of the screen. Dialogs and message boxes are
// modal: they return once the user has closed them.
class TForm1View {
 public:
  virtual ~TForm1View() = default;
  virtual void SetCaption(const std::string& text) = 0;
  virtual void SetEnabled(TControl control, bool enabled) = 0;
  virtual void ShowFirstPage() = 0;
  virtual void SetComboItems(TComboBox combo, const std::vector<std::string>& items,
                             int32_t selected) = 0;
  // The position of the selected item; -1 when none is selected.
  virtual int32_t GetComboIndex(TComboBox combo) = 0;
  virtual bool GetChecked(TCheckBox check) = 0;
  virtual void SetStatusText(const std::string& text) = 0;
  virtual void SetFileText(const std::string& text) = 0;
  // An information box with an OK button.
  virtual void ShowMessage(const std::string& text) = 0;
  // An error box with a caption, the text and an OK button.
  virtual void ShowErrorDialog(const std::string& caption, const std::string& text) = 0;
  // Asks whether an existing file may be replaced; true for yes.
  virtual bool ConfirmReplace(const std::string& text) = 0;
  // Whether one of the three boxes above is up now. The progress timer goes
  // on ticking while one is, and a drop may open a file then.
  virtual bool MessageBoxOpen() = 0;
  // The open dialog; false when cancelled.
  virtual bool RunOpenDialog(std::string& file_name) = 0;
  // The save dialog; false when cancelled. The chosen name is returned as
  // typed: the logic adds the default extension.
  virtual bool RunSaveDialog(const TSaveDialogSetup& setup, std::string& file_name) = 0;
  // The progress timer: SvgExportTimerTimer every kTimerIntervalMs while on.
  virtual void StartTimer() = 0;
  virtual void StopTimer() = 0;
};

// The window's ways out to the rest of the program, replaceable in tests.
struct TForm1Services {
  // Monotonic clock in milliseconds.
  std::function<int64_t()> Clock;
  // Makes a reader, loads file_name and parses it. A format error goes to
  // on_error before TPdoFormatError is raised; any other failure raises too.
  std::function<std::shared_ptr<TPdoParser>(
      const std::string& file_name, std::function<void(const std::string&)> on_error)>
      OpenReader;
  // Starts one SVG or PDF export of reader's model; raises when it cannot.
  std::function<void(std::shared_ptr<const TPdoParser> reader, const TExportParams& params)>
      StartExport;
  // Writes the OBJ, MTL and TGA files; raises with a message on failure.
  std::function<void(const TPdoStructure& model, const std::string& file_name, bool normalize,
                     bool flip_v)>
      ExportObj;
  bool PdfAvailable = false;
};
// The real clock, reader, export job and OBJ export.
TForm1Services DefaultServices();

// The reader the window makes: a format error is handed to the window, which
// shows it, instead of being printed.
class TPdoGui : public TPdoParser {
 public:
  explicit TPdoGui(std::function<void(const std::string&)> on_error)
      : TPdoParser(false), on_error_(std::move(on_error)) {}
  void Error(const std::string& msg) override;

 private:
  std::function<void(const std::string&)> on_error_;
};

inline constexpr const char* kFormCaption = "Vellumark";
inline constexpr const char* kVersion = "0.7";
inline constexpr int kTimerIntervalMs = 150;
inline constexpr int32_t DpiTable[5] = {100, 150, 200, 300, 400};

// The name of a path without its folder and without its last extension.
std::string FileNameOnly(const std::string& path);
// Seconds of an elapsed time in milliseconds, rounded to the nearest whole
// second, halves to the even number.
int64_t RoundedSeconds(int64_t elapsed_ms);

class TForm1 {
 public:
  TForm1(TForm1View& view, TForm1Services services);

  void FormShow();
  void FillDpiList();
  void btnOpenClick();
  void FormDropFiles(const std::vector<std::string>& file_names);
  // Opens file_name; true when it became the current file.
  bool OpenFile(const std::string& file_name);
  void btnSaveSvgClick() { SaveVectorFile(false); }
  void btnSavePdfClick() { SaveVectorFile(true); }
  void SaveVectorFile(bool pdf);
  void StartVectorExport(const std::string& file_name, bool pdf);
  static int32_t DpiFromIndex(int32_t index);
  void SvgExportTimerTimer();
  std::string ProgressText() const;
  void chbTextureLayerChange();
  void DisableControls();
  void EnableControls();
  void btnSaveObjClick();

  // Runs one event handler: an exception that leaves it is shown in a
  // message box instead of going further.
  template <typename F>
  void Guarded(F&& handler) noexcept;

  const std::shared_ptr<TPdoParser>& Pdo() const { return Pdo_; }
  const std::string& PdoFileName() const { return PdoFileName_; }
  const TProgressTracker& Progress() const { return *Progress_; }
  bool Exporting() const { return exporting_; }

 private:
  // Runs the save dialog until the user picks a name that does not exist
  // yet or agrees to replace it; false when cancelled.
  bool RunSaveDialog(const std::string& filter_name, const std::string& ext,
                     std::string& file_name);
  // Ends an export that failed: timer off, controls back, message shown.
  void ExportFailed(const std::string& message);
  // A box that reports a failure.
  void ShowFailure(const std::string& text);

  TForm1View& view_;
  TForm1Services services_;
  std::shared_ptr<TPdoParser> Pdo_;
  // Shared with every export job, which holds it by address: created once,
  // never moved.
  std::unique_ptr<TProgressTracker> Progress_;
  int64_t ExportStartTime = 0;
  // When the timer first saw the running export end; -1 before.
  int64_t export_end_time_ = -1;
  std::string PdoFileName_;
  bool exporting_ = false;
};

template <typename F>
void TForm1::Guarded(F&& handler) noexcept {
  try {
    handler();
  } catch (...) {
    try {
      ShowFailure(ExceptionText(std::current_exception()));
    } catch (...) {
      // Nothing is left to tell the user with; the window carries on.
    }
  }
}

}  // namespace vellumark
