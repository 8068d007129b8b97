// The main window's behaviour without a display: a fake screen, a fake clock
// and a fake export job, with real model files from the test writer.
#include "app/pdogui_main.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <chrono>
#include <vector>

#include "support/pdo_writer.h"
#include "support/test_tools.h"

namespace vellumark {
namespace {

using test::MakeMinimalModel;
using test::MakeRichModel;
using test::MakeTestTexture;
using test::TPdoWriteOptions;
using test::TTestTexture;
using test::WritePdo;
namespace fs = std::filesystem;

// Records what the logic shows and answers its questions from scripts.
class TFakeView : public TForm1View {
 public:
  struct TSaveCall {
    TSaveDialogSetup Setup;
  };

  // Each setter only records its last value in a public field, so a test reads what the window
  // showed instead of looking at a screen.
  void SetCaption(const std::string& text) override { Caption = text; }
  // Keeps only the latest state per control; IsEnabled reads it back and counts a control never
  // set as enabled.
  void SetEnabled(TControl control, bool enabled) override { Enabled[control] = enabled; }
  void ShowFirstPage() override { FirstPageShown = true; }
  // Stores both the item list and the selected position, so a later GetComboIndex returns this
  // selection until a test writes ComboIndex itself to mimic the user picking another entry.
  void SetComboItems(TComboBox combo, const std::vector<std::string>& items, int32_t selected) override {
    ComboItems[combo] = items;
    ComboIndex[combo] = selected;
  }
  // operator[] inserts and returns 0 for a combo nothing has set, so an untouched combo reads as
  // its first entry.
  int32_t GetComboIndex(TComboBox combo) override { return ComboIndex[combo]; }
  // A check box absent from Checked reads as unchecked through operator[]; SetUp seeds the boxes
  // the form starts with checked.
  bool GetChecked(TCheckBox check) override { return Checked[check]; }
  void SetStatusText(const std::string& text) override { Status = text; }
  void SetFileText(const std::string& text) override { FileText = text; }
  // Each information box is recorded twice: as bare text in Messages and as a TBox under
  // kFormCaption in Boxes. RunBox then runs OnMessage as if the box were on screen.
  void ShowMessage(const std::string& text) override {
    Messages.push_back(text);
    Boxes.push_back({false, kFormCaption, text});
    RunBox();
  }
  // Joining caption and text into one string lets tests compare a whole error box, e.g.
  // "Vellumark: Export failed: ...", against a single literal or check its prefix.
  void ShowErrorDialog(const std::string& caption, const std::string& text) override {
    ErrorDialogs.push_back(caption + ": " + text);
    Boxes.push_back({true, caption, text});
    RunBox();
  }
  // Answers come from ReplaceAnswers in order; once the queue is empty every further question is
  // answered "no".
  bool ConfirmReplace(const std::string& text) override {
    Questions.push_back(text);
    return ReplaceAnswers.empty() ? false : Pop(ReplaceAnswers);
  }
  // True only while RunBox is inside OnMessage, which lets the form see a box still up from a
  // nested call such as a timer tick run from that callback.
  bool MessageBoxOpen() override { return OpenBoxes > 0; }
  // Open and save dialogs share the DialogAnswers queue, so a test queues their answers in the
  // order the form runs the dialogs.
  bool RunOpenDialog(std::string& file_name) override {
    ++OpenDialogs;
    return Answer(file_name);
  }
  // The setup is recorded before the answer is taken, so even a cancelled dialog leaves the
  // proposed filter, extension and name in SaveDialogs.
  bool RunSaveDialog(const TSaveDialogSetup& setup, std::string& file_name) override {
    SaveDialogs.push_back(setup);
    return Answer(file_name);
  }
  void StartTimer() override { TimerOn = true; }
  void StopTimer() override { TimerOn = false; }

  // Defaults to enabled when the form never touched the control, so a disabled check needs an
  // explicit SetEnabled(false).
  bool IsEnabled(TControl c) const {
    auto it = Enabled.find(c);
    return it == Enabled.end() || it->second;
  }

  std::string Caption, Status, FileText;
  std::map<TControl, bool> Enabled;
  bool FirstPageShown = false;
  std::map<TComboBox, std::vector<std::string>> ComboItems;
  std::map<TComboBox, int32_t> ComboIndex;
  std::map<TCheckBox, bool> Checked;
  // Information boxes; error boxes as "caption: text"; questions.
  std::vector<std::string> Messages, ErrorDialogs, Questions;
  // Every information and error box in the order shown.
  struct TBox {
    bool Error;
    std::string Caption, Text;
    bool operator==(const TBox&) const = default;
  };
  std::vector<TBox> Boxes;
  // Runs while an information or error box is up, as the event loop and the
  // user would meanwhile.
  std::function<void()> OnMessage;
  // Number of boxes currently shown, nested boxes included; RunBox raises it and lowers it again.
  int OpenBoxes = 0;
  // Answers for ConfirmReplace, taken front first.
  std::deque<bool> ReplaceAnswers;
  // One entry per dialog run: a name to confirm, or nullopt to cancel.
  std::deque<std::optional<std::string>> DialogAnswers;
  // Counts every open dialog run, cancelled or not.
  int OpenDialogs = 0;
  std::vector<TSaveDialogSetup> SaveDialogs;
  bool TimerOn = false;

 private:
  // Precondition: the queue is not empty; both callers check for that first.
  template <typename T>
  static T Pop(std::deque<T>& q) {
    T v = q.front();
    q.pop_front();
    return v;
  }
  // The local TOpen raises OpenBoxes on entry and lowers it in its destructor. The count is
  // therefore restored even when OnMessage throws, as it does in the Guarded test.
  void RunBox() {
    struct TOpen {
      int& count;
      ~TOpen() { --count; }
    } open{++OpenBoxes};
    if (OnMessage) OnMessage();
  }
  // An empty queue or a nullopt entry both mean cancel: the result is false and file_name is left
  // untouched. Otherwise the queued name is written out and the result is true.
  bool Answer(std::string& file_name) {
    if (DialogAnswers.empty()) return false;
    std::optional<std::string> a = Pop(DialogAnswers);
    if (!a) return false;
    file_name = *a;
    return true;
  }
};

// What StartExport received. Holding the reader's shared_ptr keeps the parser alive as a running
// job would, until the test clears exports_.
struct TExportCall {
  std::shared_ptr<const TPdoParser> Reader;
  TExportParams Params;
};

// The arguments of one ExportObj call, with the model's object count in place of the whole
// structure.
struct TObjCall {
  std::string FileName;
  bool Normalize, FlipV;
  size_t Objects;
};

class WindowTest : public test::TScratchDirTest {
 protected:
  // Starts from the real services and replaces only the clock and both exports, so opening a model
  // still uses the real reader.
  void SetUp() override {
    TScratchDirTest::SetUp();
    services_ = DefaultServices();
    // The window reads time only through this clock, so a test sets the measured duration exactly
    // by adding to now_.
    services_.Clock = [this] { return now_; };
    // No thread is started: the call is only recorded, or throws TError when start_error_ is set.
    // The test then moves the job along by hand through Params.Progress.
    services_.StartExport = [this](std::shared_ptr<const TPdoParser> reader, const TExportParams& p) {
      if (start_error_) throw TError(*start_error_);
      exports_.push_back({std::move(reader), p});
    };
    // Like StartExport, this throws TError with obj_error_ when it is set, so the window sees an
    // OBJ export failing.
    services_.ExportObj = [this](const TPdoStructure& s, const std::string& name, bool normalize, bool flip) {
      if (obj_error_) throw TError(*obj_error_);
      objs_.push_back({name, normalize, flip, s.Objects.size()});
    };
    services_.PdfAvailable = true;
    // The window's defaults as the form sets them.
    for (TCheckBox c : {TCheckBox::chbOutlineLayer, TCheckBox::chbTextureLayer, TCheckBox::chbFoldLines,
                        TCheckBox::chbTabs, TCheckBox::chbFoldLinesEx, TCheckBox::chbNormalize,
                        TCheckBox::chbFilterTexture}) {
      // These boxes start checked; chbFaceLayer and chbFlipVCoord are left out and so read as
      // unchecked.
      view_.Checked[c] = true;
    }
    // Preselects the first minimum resolution; cbSvgDpi is not seeded here, because the form
    // itself selects its entry in FormShow.
    view_.ComboIndex[TComboBox::cbMinDpi] = 0;
  }

  // The form is built on first use, so a test can change services_ or view_ beforehand
  // (OpenReader, StartExport). FormShow runs exactly once, right after construction.
  TForm1& Form() {
    if (!form_) {
      form_ = std::make_unique<TForm1>(view_, services_);
      form_->FormShow();
    }
    return *form_;
  }

  // A model file in the scratch folder.
  std::string ModelFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    // Files live in the scratch folder from TScratchDirTest, so each test starts with an empty
    // folder.
    const fs::path p = dir_ / name;
    test::WriteFile(p, std::string(bytes.begin(), bytes.end()));
    return p.string();
  }
  // The rich model has two objects, as the open test checks, and carries the two test textures.
  std::string GoodFile(const std::string& name) { return ModelFile(name, WritePdo(MakeRichModel(texture_, picture_))); }

  // Opens a good file through the open dialog.
  void OpenGood(const std::string& name) {
    // Queues the path as the open dialog's answer before clicking; the ASSERT stops the test at
    // once if the file did not become current.
    const std::string path = GoodFile(name);
    view_.DialogAnswers.push_back(path);
    Form().btnOpenClick();
    ASSERT_EQ(Form().PdoFileName(), path);
  }

  void SaveSvg(const std::string& name) {
    // With the fake StartExport this records one job in exports_, but only if the answered name
    // needs no replace question or that question gets a "yes".
    view_.DialogAnswers.push_back((dir_ / name).string());
    Form().btnSaveSvgClick();
  }

  // Both helpers are needed because they are not each other's negation: a mix of enabled and
  // disabled buttons fails both.
  bool SaveButtonsEnabled() const {
    return view_.IsEnabled(TControl::btnSaveSvg) && view_.IsEnabled(TControl::btnSavePdf) &&
           view_.IsEnabled(TControl::btnSaveObj);
  }
  bool SaveButtonsDisabled() const {
    return !view_.IsEnabled(TControl::btnSaveSvg) && !view_.IsEnabled(TControl::btnSavePdf) &&
           !view_.IsEnabled(TControl::btnSaveObj);
  }
  // Page control and Open button are the controls the window disables while an export runs.
  bool IdleControls() const { return view_.IsEnabled(TControl::PageCtrl) && view_.IsEnabled(TControl::btnOpen); }

  TTestTexture texture_ = MakeTestTexture(6, 4, 1);
  TTestTexture picture_ = MakeTestTexture(3, 2, 2);
  TFakeView view_;
  TForm1Services services_;
  // Any starting time works, as only differences between clock reads are checked.
  int64_t now_ = 1000000;
  std::optional<std::string> start_error_, obj_error_;
  std::vector<TExportCall> exports_;
  std::vector<TObjCall> objs_;
  // Declared last so it is destroyed first, before view_ and services_, which the form was built
  // with.
  std::unique_ptr<TForm1> form_;
};

TEST_F(WindowTest, StartsWithCaptionStatusListsAndSaveButtonsOff) {
  Form();
  EXPECT_EQ(view_.Caption, "Vellumark 0.7");
  EXPECT_EQ(view_.Status, "Select file for processing.");
  EXPECT_TRUE(SaveButtonsDisabled());
  EXPECT_TRUE(IdleControls());
  EXPECT_TRUE(view_.FirstPageShown);
  // Five resolutions with position 1 selected, which DpiFromIndex turns into 150.
  EXPECT_EQ(view_.ComboItems[TComboBox::cbSvgDpi], (std::vector<std::string>{"100", "150", "200", "300", "400"}));
  EXPECT_EQ(view_.ComboIndex[TComboBox::cbSvgDpi], 1);
  EXPECT_FALSE(view_.TimerOn);
  EXPECT_EQ(Form().Pdo(), nullptr);
}

// A name with two dots shows that only the final ".pdo" is removed in the status line and in the
// proposed export names.
TEST_F(WindowTest, OpeningShowsTheNameAndProposesExportNames) {
  const std::string path = GoodFile("ship.final.pdo");
  view_.DialogAnswers.push_back(path);
  Form().btnOpenClick();
  EXPECT_EQ(view_.Status, "Opened file ship.final");
  EXPECT_EQ(view_.FileText, path);
  EXPECT_TRUE(SaveButtonsEnabled());
  ASSERT_NE(Form().Pdo(), nullptr);
  EXPECT_EQ(Form().Pdo()->GetStructure().Objects.size(), 2u);

  // Every save dialog is cancelled: only the proposals are looked at.
  Form().btnSaveSvgClick();
  Form().btnSavePdfClick();
  Form().btnSaveObjClick();
  // One setup per button, because the empty DialogAnswers queue cancels each dialog right after it
  // is recorded.
  ASSERT_EQ(view_.SaveDialogs.size(), 3u);
  const struct {
    const char *filter, *pattern, *ext, *name;
  } expected[] = {{"Inkscape SVG", "*.svg", ".svg", "ship.final.svg"},
                  {"Portable document format", "*.pdf", ".pdf", "ship.final.pdf"},
                  {"Wavefront OBJ", "*.obj", ".obj", "ship.final.obj"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(view_.SaveDialogs[i].FilterName, expected[i].filter);
    EXPECT_EQ(view_.SaveDialogs[i].FilterPattern, expected[i].pattern);
    EXPECT_EQ(view_.SaveDialogs[i].DefaultExt, expected[i].ext);
    EXPECT_EQ(view_.SaveDialogs[i].FileName, expected[i].name);
  }
  // Cancelled dialogs change nothing.
  EXPECT_TRUE(exports_.empty());
  EXPECT_TRUE(objs_.empty());
  EXPECT_TRUE(view_.Messages.empty());
  EXPECT_TRUE(IdleControls());
  EXPECT_FALSE(view_.TimerOn);
  EXPECT_EQ(view_.Status, "Opened file ship.final");
}

TEST_F(WindowTest, CancelledOpenDialogChangesNothing) {
  view_.DialogAnswers.push_back(std::nullopt);
  Form().btnOpenClick();
  EXPECT_EQ(view_.OpenDialogs, 1);
  EXPECT_EQ(view_.Status, "Select file for processing.");
  EXPECT_EQ(Form().Pdo(), nullptr);
  EXPECT_TRUE(SaveButtonsDisabled());
}

TEST_F(WindowTest, DropOpensOnlyTheFirstNameAndIgnoresAnEmptyList) {
  // An empty drop must neither open nor report anything; the status stays the start text.
  Form().FormDropFiles({});
  EXPECT_EQ(view_.Status, "Select file for processing.");
  EXPECT_EQ(Form().Pdo(), nullptr);

  const std::string first = GoodFile("first.pdo");
  const std::string second = GoodFile("second.pdo");
  // Only the first name is opened; the missing third one is never tried, which is why no box
  // appears.
  Form().FormDropFiles({first, second, (dir_ / "missing.pdo").string()});
  EXPECT_EQ(Form().PdoFileName(), first);
  EXPECT_EQ(view_.Status, "Opened file first");
  EXPECT_TRUE(view_.Messages.empty());
}

TEST_F(WindowTest, FileNameOnlyDropsFolderAndLastExtension) {
  const struct {
    const char *path, *name;
  } cases[] = {{"/a/b/ship.final.pdo", "ship.final"}, {"ship.pdo", "ship"},         {"/a.b/ship", "ship"},
               {"/a/b/ship.", "ship"},                {"/a/b/.pdo", ""},            {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(FileNameOnly(c.path), c.name) << c.path;
}

TEST_F(WindowTest, DpiComesFromTheSelectedPositionAndNoneMeans100) {
  const struct {
    int32_t index, dpi;
  } cases[] = {{-1, 100}, {0, 100}, {1, 150}, {2, 200}, {3, 300}, {4, 400}, {5, 100}};
  for (const auto& c : cases) EXPECT_EQ(TForm1::DpiFromIndex(c.index), c.dpi) << c.index;
}

// Trace: SVG position -1 gives Dpi 100, and minimum position 3 gives 300. Unchecking filtering
// clears SmoothTextures. The face layer, unchecked by default, is switched on, and the typed name
// "out" gets ".pdf" from the save dialog's default extension.
TEST_F(WindowTest, ExportGetsTheOptionsOfTheControlsAndTheCurrentReader) {
  OpenGood("ship.pdo");
  view_.Checked[TCheckBox::chbFaceLayer] = true;
  view_.Checked[TCheckBox::chbFoldLines] = false;
  view_.Checked[TCheckBox::chbFilterTexture] = false;
  view_.ComboIndex[TComboBox::cbSvgDpi] = -1;  // nothing selected
  view_.ComboIndex[TComboBox::cbMinDpi] = 3;
  view_.DialogAnswers.push_back((dir_ / "out").string());  // typed without extension
  Form().btnSavePdfClick();

  ASSERT_EQ(exports_.size(), 1u);
  const TExportParams& p = exports_[0].Params;
  EXPECT_EQ(p.FileName, (dir_ / "out.pdf").string());
  EXPECT_TRUE(p.ExportPdf);
  EXPECT_EQ(p.Dpi, 100);
  EXPECT_EQ(p.MinDpi, 300);
  EXPECT_FALSE(p.SmoothTextures);
  // The form passes its own tracker, the same object every time; tests use it to drive the job's
  // state.
  EXPECT_EQ(p.Progress, &Form().Progress());
  const TExportOptions& o = p.Options;
  EXPECT_TRUE(o.Tabs && o.ExtendedFoldLines && o.Outlines && o.Textures && o.Faces);
  EXPECT_FALSE(o.FoldLines);
  EXPECT_FALSE(o.Debug);
  EXPECT_EQ(exports_[0].Reader, Form().Pdo());
  EXPECT_TRUE(view_.TimerOn);
  EXPECT_FALSE(view_.IsEnabled(TControl::PageCtrl));
  EXPECT_FALSE(view_.IsEnabled(TControl::btnOpen));
}

TEST_F(WindowTest, TimerShowsProgressAndTheRoundedDuration) {
  const struct {
    int64_t elapsed_ms;
    const char* message;
  } cases[] = {{2500, "Export finished in 2 seconds."},
               {3500, "Export finished in 4 seconds."},
               {400, "Export finished in 0 seconds."},
               {1501, "Export finished in 2 seconds."}};
  OpenGood("ship.pdo");
  for (const auto& c : cases) {
    view_.Messages.clear();
    SaveSvg("ship.svg");
    ASSERT_TRUE(view_.TimerOn);
    // This is the form's single tracker, reused by every export, so each SaveSvg must reset it.
    auto& tracker = *exports_.back().Params.Progress;

    // State 0: a tick does nothing (the previous job's end is forgotten).
    view_.Status = "unchanged";
    // The previous round left the tracker finished; a tick right after the new start shows that
    // starting reset it.
    Form().SvgExportTimerTimer();
    EXPECT_EQ(view_.Status, "unchanged");

    tracker.SetState(TProgressTracker::kProcessingParts);
    tracker.BeginParts(12);
    for (int i = 0; i < 5; ++i) tracker.PartDone();
    Form().SvgExportTimerTimer();
    EXPECT_EQ(view_.Status, "Processing parts: 5/12");
    tracker.SetState(TProgressTracker::kSavingParts);
    Form().SvgExportTimerTimer();
    EXPECT_EQ(view_.Status, "Saving parts to file: 5/12");
    EXPECT_FALSE(view_.IsEnabled(TControl::PageCtrl));

    // The duration runs from the clock read at the start to the tick that first sees the finished
    // state.
    now_ += c.elapsed_ms;
    tracker.SetState(TProgressTracker::kFinished);
    // The controls come back only once the message box is closed.
    view_.OnMessage = [this] { EXPECT_FALSE(view_.IsEnabled(TControl::PageCtrl)); };
    Form().SvgExportTimerTimer();
    view_.OnMessage = nullptr;
    EXPECT_EQ(view_.Messages, std::vector<std::string>{c.message});
    EXPECT_EQ(view_.Status, "");
    EXPECT_FALSE(view_.TimerOn);
    EXPECT_TRUE(IdleControls());
  }
}

TEST_F(WindowTest, RoundedSecondsHalvesToEven) {
  const struct {
    int64_t ms, s;
  } cases[] = {{0, 0}, {499, 0}, {500, 0}, {501, 1}, {1500, 2}, {2500, 2}, {3500, 4}, {4499, 4}, {-1500, -2}};
  for (const auto& c : cases) EXPECT_EQ(RoundedSeconds(c.ms), c.s) << c.ms;
}

TEST_F(WindowTest, TextureLayerToggleSwitchesResolutionAndSmoothing) {
  Form();
  for (bool on : {false, true}) {
    // The minimum resolution stays enabled in both states; only the SVG resolution and filtering
    // follow the texture layer.
    view_.Checked[TCheckBox::chbTextureLayer] = on;
    Form().chbTextureLayerChange();
    EXPECT_EQ(view_.IsEnabled(TControl::cbSvgDpi), on);
    EXPECT_EQ(view_.IsEnabled(TControl::chbFilterTexture), on);
    EXPECT_TRUE(view_.IsEnabled(TControl::cbMinDpi));
  }
  // Unchecked, the export still gets both resolutions.
  view_.Checked[TCheckBox::chbTextureLayer] = false;
  Form().chbTextureLayerChange();
  OpenGood("ship.pdo");
  view_.ComboIndex[TComboBox::cbSvgDpi] = 4;
  view_.ComboIndex[TComboBox::cbMinDpi] = 2;
  SaveSvg("a.svg");
  ASSERT_EQ(exports_.size(), 1u);
  // Dpi and MinDpi are taken from the combos even with the texture layer off; only
  // Options.Textures is cleared.
  EXPECT_EQ(exports_[0].Params.Dpi, 400);
  EXPECT_EQ(exports_[0].Params.MinDpi, 200);
  EXPECT_FALSE(exports_[0].Params.Options.Textures);
}

// Every way a file can fail to open leaves the model opened before current
// and exportable, and never ends the program.
TEST_F(WindowTest, FailedOpenKeepsThePreviousModel) {
  TTestTexture bad_texture = MakeTestTexture(6, 4, 1);
  bad_texture.Stream[2] = 0x07;  // a final block of the reserved type
  // Builds the rich model, lets the case change the model or the write options, then writes the
  // bytes.
  auto with = [this](auto change) {
    TPdoStructure m = MakeRichModel(texture_, picture_);
    TPdoWriteOptions o;
    change(m, o);
    return WritePdo(m, o);
  };
  // Kept whole so the "short" case can cut its last 7 bytes off.
  const std::vector<uint8_t> good = WritePdo(MakeRichModel(texture_, picture_));
  const struct {
    const char* name;
    std::optional<std::vector<uint8_t>> bytes;  // nullopt: no such file
    const char* status;                          // expected status text
    const char* error_dialog;                    // expected "Reading error" dialog, or ""
  } cases[] = {
      {"missing", std::nullopt, "Could not read file.", ""},
      {"empty", std::vector<uint8_t>{}, "Could not read file.", ""},
      {"short", std::vector<uint8_t>(good.begin(), good.end() - 7), "Could not read file.", ""},
      {"negative count", with([](TPdoStructure&, TPdoWriteOptions& o) { o.Counts["objects"] = -1; }),
       "Could not read file.", ""},
      {"huge count", with([](TPdoStructure&, TPdoWriteOptions& o) { o.Counts["parts"] = 1 << 28; }),
       "Could not read file.", ""},
      {"corrupt texture",
       with([&](TPdoStructure& m, TPdoWriteOptions&) { m.Materials[0].Texture = bad_texture.Ref(); }),
       "Could not read file.", ""},
      {"wrong id", with([](TPdoStructure&, TPdoWriteOptions& o) { o.FileId = "Pepakura Designer 2"; }),
       "Opened file ship", "Reading error: file id string isn't Pepakura Designer 3"},
      {"wrong version line",
       with([](TPdoStructure&, TPdoWriteOptions& o) { o.VersionLine = "version 9\n"; }), "Opened file ship",
       "Reading error: "},
  };
  // The model opened here must survive every failed case below.
  OpenGood("ship.pdo");
  const std::shared_ptr<TPdoParser> first = Form().Pdo();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view_.ErrorDialogs.clear();
    // Preset so the cases that expect "Opened file ship" prove the status line was left as it was,
    // not set from the rejected file.
    view_.Status = "Opened file ship";
    const std::string path =
        c.bytes ? ModelFile(std::string(c.name) + ".pdo", *c.bytes) : (dir_ / "missing.pdo").string();
    Form().FormDropFiles({path});
    EXPECT_EQ(view_.Status, c.status);
    if (*c.error_dialog) {
      ASSERT_EQ(view_.ErrorDialogs.size(), 1u);
      // rfind(prefix, 0) == 0 is a prefix test, so "Reading error: " only checks the caption and
      // leaves the reader's text free.
      EXPECT_EQ(view_.ErrorDialogs[0].rfind(c.error_dialog, 0), 0u) << view_.ErrorDialogs[0];
    } else {
      EXPECT_TRUE(view_.ErrorDialogs.empty());
    }
    EXPECT_TRUE(view_.Messages.empty()) << "not exporting: the status line is enough";
    EXPECT_EQ(Form().Pdo(), first);
    EXPECT_EQ(Form().PdoFileName(), (dir_ / "ship.pdo").string());
    EXPECT_EQ(view_.FileText, (dir_ / "ship.pdo").string());
    EXPECT_TRUE(SaveButtonsEnabled());
  }
  // The model opened first is still the one that is exported.
  SaveSvg("after.svg");
  ASSERT_EQ(exports_.size(), 1u);
  EXPECT_EQ(exports_[0].Reader, first);
}

TEST_F(WindowTest, ReaderThatRunsOutOfMemoryIsReported) {
  bool out_of_memory = false;
  // Wraps the real reader, captured by value before services_.OpenReader is overwritten, so it
  // fails with bad_alloc only after the first open has succeeded.
  services_.OpenReader = [&, real = services_.OpenReader](const std::string& name,
                                                           std::function<void(const std::string&)> on_error) {
    if (out_of_memory) throw std::bad_alloc();
    return real(name, std::move(on_error));
  };
  OpenGood("ship.pdo");
  const auto first = Form().Pdo();
  out_of_memory = true;
  // OpenFile reports failure through its result as well as the status line, and does not let
  // bad_alloc escape.
  EXPECT_FALSE(Form().OpenFile(GoodFile("other.pdo")));
  EXPECT_EQ(view_.Status, "Could not read file.");
  EXPECT_EQ(Form().Pdo(), first);
  EXPECT_TRUE(SaveButtonsEnabled());
}

TEST_F(WindowTest, DropDuringExportOpensTheNewFileAndTheJobKeepsItsReader) {
  OpenGood("ship.pdo");
  SaveSvg("ship.svg");
  ASSERT_EQ(exports_.size(), 1u);
  // A weak_ptr so this test itself does not keep the old reader alive.
  std::weak_ptr<const TPdoParser> old_reader = exports_[0].Reader;

  // A file that fails during the export is reported in an error box.
  Form().FormDropFiles({(dir_ / "gone.pdo").string()});
  ASSERT_EQ(view_.ErrorDialogs.size(), 1u);
  EXPECT_EQ(view_.ErrorDialogs[0].rfind("Vellumark: Could not read file.\n", 0), 0u) << view_.ErrorDialogs[0];
  EXPECT_EQ(Form().Pdo(), old_reader.lock());

  // A good file becomes current; the window stays in the exporting state.
  const std::string next = GoodFile("next.pdo");
  Form().FormDropFiles({next});
  EXPECT_EQ(Form().PdoFileName(), next);
  EXPECT_NE(Form().Pdo(), old_reader.lock());
  EXPECT_FALSE(view_.IsEnabled(TControl::PageCtrl));
  EXPECT_TRUE(view_.TimerOn);

  // The job still holds the old reader; once it lets go, the reader is freed.
  EXPECT_FALSE(old_reader.expired());
  exports_[0].Params.Progress->SetState(TProgressTracker::kFinished);
  Form().SvgExportTimerTimer();
  // Dropping the recorded call releases the last owner; the form had already moved on to next.pdo.
  exports_.clear();
  EXPECT_TRUE(old_reader.expired());

  // Afterwards the Save buttons export the new file.
  SaveSvg("next.svg");
  ASSERT_EQ(exports_.size(), 1u);
  EXPECT_EQ(exports_[0].Reader, Form().Pdo());
  // The proposed name comes from the file that is now current.
  EXPECT_EQ(FileNameOnly(view_.SaveDialogs.back().FileName), "next");
}

TEST_F(WindowTest, FailedExportIsReportedAndTheWindowReturnsToIdle) {
  OpenGood("ship.pdo");
  // A job that fails while it runs.
  SaveSvg("a.svg");
  auto& tracker = *exports_.back().Params.Progress;
  tracker.SetState(TProgressTracker::kSavingParts);
  // The job fails while saving; the next tick must turn the message into one error box and return
  // the window to idle.
  tracker.SetFailed("Cannot create file a.svg: Permission denied");
  Form().SvgExportTimerTimer();
  EXPECT_EQ(view_.ErrorDialogs,
            std::vector<std::string>{"Vellumark: Export failed: Cannot create file a.svg: Permission denied"});
  EXPECT_FALSE(view_.TimerOn);
  EXPECT_TRUE(IdleControls());
  EXPECT_FALSE(Form().Exporting());

  // A later export starts clean: the old failure is not seen again.
  SaveSvg("b.svg");
  // Restarting reset the tracker, so this tick sees a running job: no new box, and the timer stays
  // on.
  Form().SvgExportTimerTimer();
  EXPECT_EQ(view_.ErrorDialogs.size(), 1u);
  EXPECT_TRUE(view_.TimerOn);
  exports_.back().Params.Progress->SetState(TProgressTracker::kFinished);
  // Finishes the second job so the window is idle for the start failure below.
  Form().SvgExportTimerTimer();

  // A job that cannot even start.
  view_.ErrorDialogs.clear();
  // StartExport throws at once, so the failure is shown from within the click and the timer is
  // never started.
  start_error_ = "Cannot start a thread";
  SaveSvg("c.svg");
  EXPECT_EQ(view_.ErrorDialogs, std::vector<std::string>{"Vellumark: Export failed: Cannot start a thread"});
  EXPECT_FALSE(view_.TimerOn);
  EXPECT_TRUE(IdleControls());
  EXPECT_FALSE(Form().Exporting());
}

// Every box that ends an action: failures in error boxes, finishes in
// information boxes, all under the program's name.
TEST_F(WindowTest, FailuresShowErrorBoxesAndFinishesInformationBoxes) {
  using TBox = TFakeView::TBox;
  // Runs a started SVG job to the given end.
  auto end_job = [this](const char* failure) {
    // The job always passes through saving first; a failure stays in that state, and only success
    // reaches finished.
    auto& tracker = *exports_.back().Params.Progress;
    tracker.SetState(TProgressTracker::kSavingParts);
    if (failure != nullptr) {
      tracker.SetFailed(failure);
    } else {
      tracker.SetState(TProgressTracker::kFinished);
    }
    Form().SvgExportTimerTimer();
  };
  const struct {
    const char* name;
    std::function<void()> act;
    TBox box;
  } cases[] = {
      {"obj export",
       [&] {
         view_.DialogAnswers.push_back((dir_ / "a.obj").string());
         Form().btnSaveObjClick();
       },
       {false, "Vellumark", "Obj export finished."}},
      {"failed obj export",
       [&] {
         obj_error_ = "Cannot create file a.obj: Read-only file system";
         view_.DialogAnswers.push_back((dir_ / "a.obj").string());
         Form().btnSaveObjClick();
         obj_error_.reset();
       },
       {true, "Vellumark", "Export failed: Cannot create file a.obj: Read-only file system"}},
      {"svg export",
       [&] {
         SaveSvg("a.svg");
         end_job(nullptr);
       },
       {false, "Vellumark", "Export finished in 0 seconds."}},
      {"failed svg export",
       [&] {
         SaveSvg("a.svg");
         end_job("Cannot write file a.svg: No space left on device");
       },
       {true, "Vellumark", "Export failed: Cannot write file a.svg: No space left on device"}},
      {"export whose message was lost",
       [&] {
         SaveSvg("a.svg");
         // An empty failure text is replaced by "Unexpected error." in the box.
         end_job("");
       },
       {true, "Vellumark", "Export failed: Unexpected error."}},
      {"export that cannot start",
       [&] {
         start_error_ = "Could not start the export: Resource temporarily unavailable";
         SaveSvg("a.svg");
         start_error_.reset();
       },
       {true, "Vellumark", "Export failed: Could not start the export: Resource temporarily unavailable"}},
      {"unreadable file during an export",
       [&] {
         SaveSvg("a.svg");
         // The reader's own message follows the generic text after a newline, because an export is
         // running.
         Form().OpenFile((dir_ / "missing.pdo").string());
       },
       {true, "Vellumark", "Could not read file.\nCannot open file " + (dir_ / "missing.pdo").string() +
                               ": No such file or directory"}},
  };
  // now_ never moves in these cases, so every finish reports 0 seconds.
  OpenGood("ship.pdo");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view_.Boxes.clear();
    c.act();
    EXPECT_EQ(view_.Boxes, std::vector<TBox>{c.box});
    // Ends the export left running by the last case.
    if (Form().Exporting()) end_job(nullptr);
  }
}

// A box that is up when the export ends (the open that failed meanwhile)
// stays the only one: the end is told once it is closed, with the time taken
// when the end was first seen.
TEST_F(WindowTest, EndOfExportWaitsUntilNoOtherMessageBoxIsUp) {
  using TBox = TFakeView::TBox;
  const struct {
    const char* failure;  // null: the job finishes
    TBox box;
  } cases[] = {{nullptr, {false, "Vellumark", "Export finished in 3 seconds."}},
               {"Cannot write file a.svg: Input/output error",
                {true, "Vellumark", "Export failed: Cannot write file a.svg: Input/output error"}}};
  OpenGood("ship.pdo");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure ? c.failure : "finished");
    SaveSvg("a.svg");
    auto& tracker = *exports_.back().Params.Progress;
    view_.Boxes.clear();
    // Trace: 1000 ms here plus 2000 ms inside the callback put the first sighting of the end at
    // 3000 ms, hence "3 seconds". The later 25000 ms of ticks must not count.
    now_ += 1000;
    // While the box of the failed open is up, the job ends and the timer
    // ticks on for a while.
    bool ticked = false;
    view_.OnMessage = [&] {
      // std::exchange returns the old false once and true afterwards, so the body runs only for
      // the first box.
      if (std::exchange(ticked, true)) return;
      now_ += 2000;
      // A job that fails stops in the state it was in; only a job that
      // completes reaches the finished state.
      tracker.SetState(TProgressTracker::kSavingParts);
      if (c.failure != nullptr) {
        tracker.SetFailed(c.failure);
      } else {
        tracker.SetState(TProgressTracker::kFinished);
      }
      // Five ticks while the error box is up; none of them may add a second box or leave the
      // exporting state.
      for (int tick = 0; tick < 5; ++tick) {
        Form().SvgExportTimerTimer();
        now_ += 5000;
      }
      EXPECT_EQ(view_.Boxes.size(), 1u);
      EXPECT_TRUE(Form().Exporting());
      EXPECT_TRUE(view_.TimerOn);
      EXPECT_FALSE(view_.IsEnabled(TControl::PageCtrl));
    };
    Form().FormDropFiles({(dir_ / "missing.pdo").string()});
    view_.OnMessage = nullptr;
    ASSERT_TRUE(ticked);
    ASSERT_EQ(view_.Boxes.size(), 1u);
    EXPECT_TRUE(view_.Boxes[0].Error);

    // The next tick after it was closed tells the end.
    Form().SvgExportTimerTimer();
    EXPECT_EQ(view_.Boxes, (std::vector<TBox>{view_.Boxes[0], c.box}));
    EXPECT_FALSE(Form().Exporting());
    EXPECT_FALSE(view_.TimerOn);
    EXPECT_TRUE(IdleControls());
  }
}

TEST_F(WindowTest, ObjExportReportsSuccessOrItsFailure) {
  OpenGood("ship.pdo");
  view_.Checked[TCheckBox::chbNormalize] = false;
  view_.Checked[TCheckBox::chbFlipVCoord] = true;
  view_.DialogAnswers.push_back((dir_ / "ship.obj").string());
  Form().btnSaveObjClick();
  ASSERT_EQ(objs_.size(), 1u);
  EXPECT_EQ(objs_[0].FileName, (dir_ / "ship.obj").string());
  EXPECT_FALSE(objs_[0].Normalize);
  EXPECT_TRUE(objs_[0].FlipV);
  EXPECT_EQ(objs_[0].Objects, 2u);
  EXPECT_EQ(view_.Messages, std::vector<std::string>{"Obj export finished."});

  view_.Messages.clear();
  obj_error_ = "Cannot create file /x/ship.obj: No such file or directory";
  view_.DialogAnswers.push_back((dir_ / "ship2.obj").string());
  Form().btnSaveObjClick();
  EXPECT_TRUE(view_.Messages.empty());
  EXPECT_EQ(view_.ErrorDialogs, std::vector<std::string>{"Vellumark: Export failed: " + *obj_error_});
}

TEST_F(WindowTest, RealObjExportWritesFilesBesideTheChosenName) {
  // The real OBJ writer replaces the recording one, so files are actually written.
  services_.ExportObj = DefaultServices().ExportObj;
  OpenGood("ship.pdo");
  view_.DialogAnswers.push_back((dir_ / "model").string());
  Form().btnSaveObjClick();
  EXPECT_EQ(view_.Messages, std::vector<std::string>{"Obj export finished."});
  // The typed "model" gets ".obj", and the material and texture files take that full name as their
  // stem.
  EXPECT_TRUE(fs::exists(dir_ / "model.obj"));
  EXPECT_TRUE(fs::exists(dir_ / "model.obj.mtl"));
  EXPECT_TRUE(fs::exists(dir_ / "model.obj_tex0.tga"));
}

TEST_F(WindowTest, SaveDialogAsksBeforeReplacingAnExistingFile) {
  OpenGood("ship.pdo");
  test::WriteFile(dir_ / "old.svg", "keep");
  // Typed without extension: the name with ".svg" exists. "No" returns to the
  // dialog, which proposes that name; the second choice is new.
  view_.ReplaceAnswers = {false};
  // "old" becomes "old.svg", which exists, so the question is asked. "No" reruns the dialog
  // proposing "old.svg", and the second answer "new.svg" is new.
  view_.DialogAnswers = {(dir_ / "old").string(), (dir_ / "new.svg").string()};
  Form().btnSaveSvgClick();
  ASSERT_EQ(view_.Questions.size(), 1u);
  EXPECT_NE(view_.Questions[0].find((dir_ / "old.svg").string()), std::string::npos);
  EXPECT_EQ(view_.SaveDialogs.back().FileName, (dir_ / "old.svg").string());
  ASSERT_EQ(exports_.size(), 1u);
  EXPECT_EQ(exports_[0].Params.FileName, (dir_ / "new.svg").string());
  exports_[0].Params.Progress->SetState(TProgressTracker::kFinished);
  Form().SvgExportTimerTimer();

  // "Yes" replaces; a name with its own extension is kept as typed.
  view_.Questions.clear();
  view_.ReplaceAnswers = {true};
  test::WriteFile(dir_ / "old.txt", "x");
  // ".txt" is kept as typed; the file exists and the "yes" lets the export go ahead.
  view_.DialogAnswers = {(dir_ / "old.txt").string()};
  Form().btnSaveSvgClick();
  EXPECT_EQ(view_.Questions.size(), 1u);
  EXPECT_EQ(exports_.back().Params.FileName, (dir_ / "old.txt").string());
  exports_.back().Params.Progress->SetState(TProgressTracker::kFinished);
  Form().SvgExportTimerTimer();

  // A cancelled second round changes nothing.
  view_.Questions.clear();
  view_.ReplaceAnswers = {false};
  // "old.svg" keeps its own extension even from the OBJ button. It exists, the answer is "no", and
  // the rerun dialog is cancelled, so no OBJ export happens.
  view_.DialogAnswers = {(dir_ / "old.svg").string(), std::nullopt};
  Form().btnSaveObjClick();
  EXPECT_TRUE(objs_.empty());
}

TEST_F(WindowTest, GuardShowsEveryExceptionAndSwallowsIt) {
  const struct {
    std::function<void()> throw_it;
    const char* text;
  } cases[] = {{[] { throw TError("Stream read error"); }, "Stream read error"},
               {[] { throw std::bad_alloc(); }, "Not enough memory."},
               {[] { throw 42; }, "Unexpected error."}};
  for (const auto& c : cases) {
    view_.Boxes.clear();
    Form().Guarded(c.throw_it);
    EXPECT_EQ(view_.Boxes, (std::vector<TFakeView::TBox>{{true, "Vellumark", c.text}}));
  }
  // A message box that fails itself is swallowed too.
  view_.OnMessage = [] { throw std::runtime_error("no display"); };
  Form().Guarded([] { throw TError("x"); });
}

}  // namespace
}  // namespace vellumark

namespace vellumark {
namespace {

// The window with the real export job on its own thread.
class WindowWithJobTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // The real job runs on its own thread and writes the file, so tests must wait for it before
    // ticking.
    services_.StartExport = DefaultServices().StartExport;
  }
  // Waits for the job's thread to end (it never takes long on these small
  // models), then lets the timer see the result.
  void FinishJob() {
    // Polls every 10 ms for at most 6000 rounds, about a minute, until no export thread is counted
    // as running.
    for (int i = 0; i < 6000 && TVectorExportThread::Running() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(TVectorExportThread::Running(), 0) << "the export job did not end";
    // The thread has ended, so this single tick sees the job's final state.
    Form().SvgExportTimerTimer();
  }
};

TEST_F(WindowWithJobTest, ExportWritesTheFileAndReportsTheEnd) {
  OpenGood("ship.pdo");
  std::weak_ptr<TPdoParser> first = Form().Pdo();
  SaveSvg("ship.svg");
  // A file opened while the job runs becomes current; the job keeps its own.
  OpenGood("next.pdo");
  // 2500 ms rounds half to even, giving "2 seconds".
  now_ += 2500;
  FinishJob();
  EXPECT_EQ(view_.Messages, std::vector<std::string>{"Export finished in 2 seconds."});
  EXPECT_TRUE(IdleControls());
  EXPECT_FALSE(view_.TimerOn);
  const std::string svg = test::ReadFile(dir_ / "ship.svg");
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
  // Nothing holds the first reader any more.
  EXPECT_TRUE(first.expired());
}

TEST_F(WindowWithJobTest, ExportThatCannotWriteItsFileIsReported) {
  OpenGood("ship.pdo");
  // The folder does not exist, so the job fails. Only the prefix and a non-empty reason are
  // checked, since the reason text comes from the system.
  SaveSvg("no such folder/ship.svg");
  FinishJob();
  EXPECT_TRUE(view_.Messages.empty());
  ASSERT_EQ(view_.ErrorDialogs.size(), 1u);
  const std::string prefix = "Vellumark: Export failed: ";
  EXPECT_EQ(view_.ErrorDialogs[0].rfind(prefix, 0), 0u) << view_.ErrorDialogs[0];
  EXPECT_GT(view_.ErrorDialogs[0].size(), prefix.size());
  EXPECT_TRUE(IdleControls());
  EXPECT_FALSE(view_.TimerOn);
  // The model is still there for the next try.
  SaveSvg("ship.svg");
  FinishJob();
  // The clock was not moved between start and end, so the duration is 0 seconds.
  EXPECT_EQ(view_.Messages.back(), "Export finished in 0 seconds.");
}

}  // namespace
}  // namespace vellumark
