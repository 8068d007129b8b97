/*
 * The window's logic, which reaches the screen only through view_ and the outside world only
 * through services_. Opening a file builds a reader through services_.OpenReader and, on success,
 * replaces Pdo_ and enables the save buttons. An SVG or PDF export starts a background job that
 * reports through Progress_. A timer polls Progress_ in SvgExportTimerTimer until it sees the
 * finish or a failure. An OBJ export runs inside btnSaveObjClick and returns before its message is
 * shown. exporting_ blocks a second export, and the controls disabled at an export's start come
 * back only through the finish or failure paths.
 */
#include "app/pdogui_main.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "app/obj_export.h"
#include "platform/number_format.h"

namespace vellumark {

namespace {

const char* const kCouldNotRead = "Could not read file.";
const char* const kExportFailed = "Export failed: ";

// A name typed without an extension gets the dialog's default one.
std::string WithDefaultExt(const std::string& file_name, const std::string& ext) {
  // filename() of a path ending in a separator is empty, so such a path is returned unchanged. Any
  // dot in the name counts as an extension: "/tmp/model" becomes "/tmp/model.svg", while
  // "/tmp/a.b" and ".hidden" stay as they are.
  const std::string name = std::filesystem::path(file_name).filename().string();
  if (name.empty() || name.find('.') != std::string::npos) return file_name;
  return file_name + ext;
}

bool FileExists(const std::string& file_name) {
  // The error_code overload returns false instead of throwing, so a path whose status cannot be
  // read counts as absent and no replace question is asked.
  std::error_code ec;
  return std::filesystem::exists(file_name, ec);
}

}  // namespace

// Without a handler the message is dropped.
void TPdoGui::Error(const std::string& msg) {
  if (on_error_) on_error_(msg);
}

TForm1Services DefaultServices() {
  TForm1Services s;
  // A steady clock, so only differences between two readings mean anything; changes of the wall
  // clock do not disturb them.
  s.Clock = [] {
    using namespace std::chrono;
    return static_cast<int64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  };
  // An exception from LoadFile or ParseFile propagates to OpenFile, and the half-built reader,
  // held only here, is released.
  s.OpenReader = [](const std::string& file_name, std::function<void(const std::string&)> on_error) {
    auto reader = std::make_shared<TPdoGui>(std::move(on_error));
    reader->LoadFile(file_name);
    reader->ParseFile();
    return std::shared_ptr<TPdoParser>(std::move(reader));
  };
  s.StartExport = [](std::shared_ptr<const TPdoParser> reader, const TExportParams& params) {
    TVectorExportThread::Start(std::move(reader), params);
  };
  s.ExportObj = [](const TPdoStructure& model, const std::string& file_name, bool normalize,
                   bool flip_v) { ExportObj(model, file_name, normalize, flip_v); };
  s.PdfAvailable = PdfExportAvailable();
  return s;
}

// Splits only at '/' and cuts from the last dot of the name: "/a/b.c.pdo" gives "b.c", "/a/.x"
// gives "", and "dir.v/file" gives "file".
std::string FileNameOnly(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

// Rounds half to even: 2500 ms gives 2, 3500 gives 4 and 2501 gives 3. A negative value is
// mirrored, so -1500 gives -2.
int64_t RoundedSeconds(int64_t elapsed_ms) {
  if (elapsed_ms < 0) return -RoundedSeconds(-elapsed_ms);
  int64_t seconds = elapsed_ms / 1000;
  const int64_t rest = elapsed_ms % 1000;
  if (rest > 500 || (rest == 500 && seconds % 2 != 0)) ++seconds;
  return seconds;
}

TForm1::TForm1(TForm1View& view, TForm1Services services)
    : view_(view), services_(std::move(services)), Progress_(std::make_unique<TProgressTracker>()) {}

void TForm1::FormShow() {
  view_.SetCaption(std::string(kFormCaption) + " " + kVersion);
  view_.SetStatusText("Select file for processing.");
  view_.SetEnabled(TControl::btnSaveSvg, false);
  view_.SetEnabled(TControl::btnSavePdf, false);
  view_.SetEnabled(TControl::btnSaveObj, false);
  FillDpiList();
  // Clears any failure left from an earlier run, so the first timer tick does not report it.
  Progress_->Reset();
}

void TForm1::FillDpiList() {
  view_.ShowFirstPage();
  std::vector<std::string> items;
  for (int32_t dpi : DpiTable) {
    std::string text;
    AppendInt(text, dpi);
    items.push_back(text);
  }
  // The 1 preselects the second entry of DpiTable.
  view_.SetComboItems(TComboBox::cbSvgDpi, items, 1);
}

void TForm1::btnOpenClick() {
  std::string file_name;
  if (view_.RunOpenDialog(file_name)) OpenFile(file_name);
}

void TForm1::FormDropFiles(const std::vector<std::string>& file_names) {
  if (!file_names.empty()) OpenFile(file_names.front());
}

bool TForm1::OpenFile(const std::string& file_name) {
  // File names reach the window as the system spells them (the dialog and
  // the drop both hand out on-disk names), so no conversion is needed.
  std::shared_ptr<TPdoParser> reader;
  // Pdo_ is replaced only after the new reader is fully built, so a failed open keeps the old
  // model, its file name and its buttons.
  try {
    reader = services_.OpenReader(file_name, [this](const std::string& msg) {
      view_.ShowErrorDialog("Reading error", msg);
    });
  } catch (const TPdoFormatError&) {
    // The reader has already shown its message; the current model stays.
    return false;
  } catch (...) {
    // A file that cannot be read, ends early, holds an impossible count or a
    // texture that does not unpack, or memory that runs out: the new reader
    // is dropped and the current model stays.
    const std::string reason = ExceptionText(std::current_exception());
    view_.SetStatusText(kCouldNotRead);
    // During an export the next progress tick would overwrite the status
    // line at once, so the user is told in a message box instead.
    if (exporting_) ShowFailure(std::string(kCouldNotRead) + "\n" + reason);
    return false;
  }
  Pdo_ = std::move(reader);
  PdoFileName_ = file_name;
  view_.SetFileText(PdoFileName_);
  view_.SetEnabled(TControl::btnSaveSvg, true);
  view_.SetEnabled(TControl::btnSavePdf, services_.PdfAvailable);
  view_.SetEnabled(TControl::btnSaveObj, true);
  view_.SetStatusText("Opened file " + FileNameOnly(file_name));
  return true;
}

bool TForm1::RunSaveDialog(const std::string& filter_name, const std::string& ext,
                           std::string& file_name) {
  TSaveDialogSetup setup;
  setup.FilterName = filter_name;
  setup.FilterPattern = "*" + ext;
  setup.DefaultExt = ext;
  setup.FileName = FileNameOnly(PdoFileName_) + ext;
  // When the user declines to replace a file, the dialog opens again proposing the chosen name;
  // only cancelling the dialog returns false.
  for (;;) {
    std::string chosen;
    if (!view_.RunSaveDialog(setup, chosen)) return false;
    // The extension is added before the existence check, so the replace question concerns the file
    // that will actually be written.
    chosen = WithDefaultExt(chosen, ext);
    if (!FileExists(chosen) ||
        view_.ConfirmReplace("The file " + chosen + " already exists. Do you want to replace it?")) {
      file_name = chosen;
      return true;
    }
    setup.FileName = chosen;
  }
}

void TForm1::SaveVectorFile(bool pdf) {
  if (!Pdo_ || exporting_) return;
  std::string file_name;
  if (!(pdf ? RunSaveDialog("Portable document format", ".pdf", file_name)
            : RunSaveDialog("Inkscape SVG", ".svg", file_name))) {
    return;
  }
  // If StartVectorExport throws, ExportFailed re-enables the controls. exporting_ is still false
  // at that point, so it does not stop a timer that was never started.
  DisableControls();
  try {
    StartVectorExport(file_name, pdf);
  } catch (...) {
    ExportFailed(ExceptionText(std::current_exception()));
    return;
  }
  // Set only after the job has started; the timer and the start time follow.
  exporting_ = true;
  view_.StartTimer();
  ExportStartTime = services_.Clock();
  // -1 marks an end not yet seen; SvgExportTimerTimer takes the end time only once.
  export_end_time_ = -1;
}

void TForm1::StartVectorExport(const std::string& file_name, bool pdf) {
  TExportParams params;
  params.Options.Tabs = view_.GetChecked(TCheckBox::chbTabs);
  params.Options.FoldLines = view_.GetChecked(TCheckBox::chbFoldLines);
  params.Options.ExtendedFoldLines = view_.GetChecked(TCheckBox::chbFoldLinesEx);
  params.Options.Outlines = view_.GetChecked(TCheckBox::chbOutlineLayer);
  params.Options.Textures = view_.GetChecked(TCheckBox::chbTextureLayer);
  params.Options.Faces = view_.GetChecked(TCheckBox::chbFaceLayer);
  params.Options.Debug = false;
  // An out-of-range index, such as -1 for no selection, falls back to entry 0 through
  // DpiFromIndex.
  params.Dpi = DpiFromIndex(view_.GetComboIndex(TComboBox::cbSvgDpi));
  params.MinDpi = DpiFromIndex(view_.GetComboIndex(TComboBox::cbMinDpi));
  params.SmoothTextures = view_.GetChecked(TCheckBox::chbFilterTexture);
  params.FileName = file_name;
  params.Progress = Progress_.get();
  params.ExportPdf = pdf;
  // Reset comes before the job starts, so it begins from kIdle with no failure recorded.
  Progress_->Reset();
  services_.StartExport(Pdo_, params);
}

int32_t TForm1::DpiFromIndex(int32_t index) {
  // Accepts indexes 0 to 4 only, which needs DpiTable to hold at least five entries.
  if (index < 0 || index > 4) index = 0;
  return DpiTable[index];
}

void TForm1::SvgExportTimerTimer() {
  if (!exporting_) return;
  std::string failure;
  const bool failed = Progress_->GetFailure(failure);
  const int32_t state = Progress_->GetState();
  if (failed || state == TProgressTracker::kFinished) {
    // The time is taken when the end is first seen, even if it is shown later.
    if (export_end_time_ < 0) export_end_time_ = services_.Clock();
    // The end is told only once no other message box is up: shown over one,
    // it would look like that box, and closing it would leave the older box
    // up with the controls already back.
    if (view_.MessageBoxOpen()) return;
  }
  // A failure outranks kFinished when both are seen at the same tick.
  if (failed) {
    // A job that could not even store its message leaves it empty.
    ExportFailed(failure.empty() ? "Unexpected error." : failure);
    return;
  }
  // kIdle and any other state change nothing, and the timer keeps running.
  switch (state) {
    case TProgressTracker::kProcessingParts:
      view_.SetStatusText("Processing parts: " + ProgressText());
      break;
    case TProgressTracker::kSavingParts:
      view_.SetStatusText("Saving parts to file: " + ProgressText());
      break;
    case TProgressTracker::kFinished: {
      view_.StopTimer();
      exporting_ = false;
      std::string text = "Export finished in ";
      // With a start at 1000 ms and an end at 3500 ms, the 2500 ms elapsed round to 2 seconds.
      AppendInt(text, RoundedSeconds(export_end_time_ - ExportStartTime));
      text += " seconds.";
      view_.SetStatusText("");
      view_.ShowMessage(text);
      EnableControls();
      break;
    }
    default:
      break;
  }
}

std::string TForm1::ProgressText() const {
  std::string text;
  AppendInt(text, Progress_->GetDone());
  text += "/";
  AppendInt(text, Progress_->GetTotal());
  return text;
}

void TForm1::chbTextureLayerChange() {
  const bool textures = view_.GetChecked(TCheckBox::chbTextureLayer);
  view_.SetEnabled(TControl::cbSvgDpi, textures);
  view_.SetEnabled(TControl::chbFilterTexture, textures);
}

void TForm1::DisableControls() {
  view_.SetEnabled(TControl::PageCtrl, false);
  view_.SetEnabled(TControl::btnOpen, false);
}

void TForm1::EnableControls() {
  view_.SetEnabled(TControl::PageCtrl, true);
  view_.SetEnabled(TControl::btnOpen, true);
}

void TForm1::ExportFailed(const std::string& message) {
  // Covers a start that threw (no timer running) as well as a failure the job reported.
  if (exporting_) view_.StopTimer();
  exporting_ = false;
  view_.SetStatusText("");
  ShowFailure(kExportFailed + message);
  EnableControls();
}

void TForm1::ShowFailure(const std::string& text) { view_.ShowErrorDialog(kFormCaption, text); }

void TForm1::btnSaveObjClick() {
  if (!Pdo_ || exporting_) return;
  std::string file_name;
  if (!RunSaveDialog("Wavefront OBJ", ".obj", file_name)) return;
  try {
    // Runs on this thread. Every TError from ExportObj lands in the catch below, including the
    // list of left-out textures, which ExportObj raises only after all files are in place.
    services_.ExportObj(Pdo_->GetStructure(), file_name, view_.GetChecked(TCheckBox::chbNormalize),
                        view_.GetChecked(TCheckBox::chbFlipVCoord));
  } catch (...) {
    ShowFailure(kExportFailed + ExceptionText(std::current_exception()));
    return;
  }
  // Reached only when ExportObj returned without throwing.
  view_.ShowMessage("Obj export finished.");
}

}  // namespace vellumark
