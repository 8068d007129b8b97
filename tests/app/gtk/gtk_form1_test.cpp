// The real GTK window, built as the program builds it, on a virtual X server
// (run_with_display.py): the state it starts in, its texts and hints, its
// sizes, the filter of its open dialog and the kind of its message boxes (a
// swapped default would change every export a user makes), and files dropped
// on it by another program while a dialog is up or while an earlier drop is
// still under way.
#include "app/gtk/gtk_form1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/pdo_writer.h"
#include "support/scratch_dir.h"
// Last: Xlib defines macros (Status, None, Bool) that would change the
// headers above.
#include <gdk/gdkx.h>

namespace vellumark {
namespace {

// Every widget in the tree under root, the internal ones (tab labels, the
// status bar's label) included, depth first.
void CollectWidgets(GtkWidget* root, std::vector<GtkWidget*>& out) {
  out.push_back(root);
  if (!GTK_IS_CONTAINER(root)) return;
  std::vector<GtkWidget*> children;
  gtk_container_forall(
      GTK_CONTAINER(root),
      [](GtkWidget* child, gpointer list) { static_cast<std::vector<GtkWidget*>*>(list)->push_back(child); },
      &children);
  for (GtkWidget* child : children) CollectWidgets(child, out);
}

// The texts of every label under root, in tree order.
std::vector<std::string> LabelTexts(GtkWidget* root) {
  std::vector<GtkWidget*> widgets;
  CollectWidgets(root, widgets);
  std::vector<std::string> texts;
  for (GtkWidget* widget : widgets) {
    if (GTK_IS_LABEL(widget)) texts.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
  }
  return texts;
}

GtkWidget* FirstOfType(GtkWidget* root, GType type) {
  std::vector<GtkWidget*> widgets;
  CollectWidgets(root, widgets);
  for (GtkWidget* widget : widgets) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return widget;
  }
  return nullptr;
}

// A widget's hint; "(none)" when it has none.
std::string Hint(GtkWidget* widget) {
  const TGString hint(gtk_widget_get_tooltip_text(widget));
  return hint ? hint.get() : "(none)";
}

std::vector<std::string> ComboItems(GtkWidget* combo) {
  std::vector<std::string> items;
  GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(combo));
  GtkTreeIter it;
  for (gboolean more = gtk_tree_model_get_iter_first(model, &it); more; more = gtk_tree_model_iter_next(model, &it)) {
    gchar* text = nullptr;
    gtk_tree_model_get(model, &it, 0, &text, -1);
    const TGString owned(text);
    items.emplace_back(owned ? owned.get() : "");
  }
  return items;
}

void ProcessEvents() {
  while (gtk_events_pending()) gtk_main_iteration();
}

// Runs the event loop until done() holds, for at most timeout_s seconds;
// done()'s last answer.
bool ProcessEventsUntil(const std::function<bool()>& done, guint timeout_s = 20) {
  bool expired = false;
  const guint deadline = g_timeout_add_seconds(
      timeout_s,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return FALSE;
      },
      &expired);
  while (!done() && !expired) gtk_main_iteration();
  if (!expired) g_source_remove(deadline);
  return done();
}

// Runs the event loop until every event and idle handler that is due now has
// run: a handler of the lowest priority, added here, runs only after them.
// (gtk_events_pending() cannot tell: it answers no while another thread holds
// the loop for a moment.)
void ProcessDueEvents() {
  bool reached = false;
  const guint last = g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return FALSE;
      },
      &reached, nullptr);
  EXPECT_TRUE(ProcessEventsUntil([&] { return reached; })) << "the event loop did not come to rest";
  if (!reached) g_source_remove(last);
}

// The modal dialog that is up, or null.
GtkWidget* RunningDialog() {
  const std::unique_ptr<GList, decltype(&g_list_free)> windows(gtk_window_list_toplevels(), g_list_free);
  for (GList* w = windows.get(); w != nullptr; w = w->next) {
    GtkWidget* widget = GTK_WIDGET(w->data);
    if (GTK_IS_DIALOG(widget) && gtk_widget_get_visible(widget) && gtk_window_get_modal(GTK_WINDOW(widget))) {
      return widget;
    }
  }
  return nullptr;
}

// Runs show, which runs a modal dialog; once the dialog is up, look is
// called with it and the dialog is answered as cancelled.
void WhileDialogIsUp(const std::function<void()>& show, const std::function<void(GtkWidget*)>& look) {
  struct TLook {
    const std::function<void(GtkWidget*)>& Look;
    bool Seen = false;
  } state{look};
  const guint source = g_timeout_add(
      10,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<TLook*>(data);
        GtkWidget* dialog = RunningDialog();
        if (dialog == nullptr) return TRUE;
        s->Seen = true;
        s->Look(dialog);
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        return FALSE;
      },
      &state);
  show();
  if (!state.Seen) g_source_remove(source);
  EXPECT_TRUE(state.Seen) << "no dialog came up";
}

class GtkFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form_ = std::make_unique<TGtkForm1>();
    form_->Show();
    ProcessEvents();
  }
  void TearDown() override {
    form_.reset();
    ProcessEvents();
  }
  GtkWidget* Control(TControl control) const { return form_->ControlWidget(control); }

  std::unique_ptr<TGtkForm1> form_;
};

TEST_F(GtkFormTest, CheckBoxesStartAsTheDefaultsSay) {
  const struct {
    TCheckBox id;
    const char* caption;
    bool checked;
    const char* hint;
  } cases[] = {
      {TCheckBox::chbOutlineLayer, "Outline layer", true,
       "Try to find the outline of each part.\nResults are stored in a separate layer."},
      {TCheckBox::chbTextureLayer, "Texture layer", true,
       "Enable texture mapping for extracted parts. \nResults are stored in a separate layer."},
      {TCheckBox::chbFoldLines, "Fold lines", true, "(none)"},
      {TCheckBox::chbTabs, "Tabs", true, "(none)"},
      {TCheckBox::chbFoldLinesEx, "Extended fold lines", true, "(none)"},
      {TCheckBox::chbFaceLayer, "Face layer", false, "(none)"},
      {TCheckBox::chbNormalize, "Normalize ", true, "Scale the object to unit size."},
      {TCheckBox::chbFilterTexture, "Smooth textures", true, "Enable bilinear filtering of textures."},
      {TCheckBox::chbFlipVCoord, "Flip vertical texture coordinate", false, "(none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caption);
    GtkWidget* check = form_->CheckBoxWidget(c.id);
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(form_->GetChecked(c.id), c.checked);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(check)), c.caption);
    EXPECT_EQ(Hint(check), c.hint);
    EXPECT_TRUE(gtk_widget_is_sensitive(check));
  }
}

TEST_F(GtkFormTest, ResolutionListsStartAt150And100) {
  const struct {
    TComboBox id;
    TControl control;
    std::vector<std::string> items;
    int32_t selected;
    const char* hint;
  } cases[] = {
      {TComboBox::cbSvgDpi, TControl::cbSvgDpi, {"100", "150", "200", "300", "400"}, 1,
       "Set texture resolution. \n\nHigher DPI means that textures have more details, \n"
       "but the export takes longer time to complete and the resulting files are larger."},
      {TComboBox::cbMinDpi, TControl::cbMinDpi, {"100", "150", "200", "300"}, 0,
       "DPI for each part is set individually according to the part's size and its texture resolution.\n"
       "If the resolution is low, DPI is lowered. This setting adjusts the smallest DPI value possible."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items.size());
    EXPECT_EQ(ComboItems(Control(c.control)), c.items);
    EXPECT_EQ(form_->GetComboIndex(c.id), c.selected);
    EXPECT_EQ(Hint(Control(c.control)), c.hint);
  }
}

TEST_F(GtkFormTest, CaptionsButtonsAndStatusOnceShown) {
  GtkWidget* window = form_->TopWindow();
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Vellumark 0.7");

  const struct {
    TControl control;
    const char* caption;
    bool sensitive;  // the Save buttons wait for a model
  } buttons[] = {{TControl::btnOpen, "Browse...", true},
                 {TControl::btnSaveSvg, "Save SVG", false},
                 {TControl::btnSavePdf, "Save PDF", false},
                 {TControl::btnSaveObj, "Save OBJ", false}};
  for (const auto& b : buttons) {
    SCOPED_TRACE(b.caption);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(Control(b.control))), b.caption);
    EXPECT_EQ(gtk_widget_is_sensitive(Control(b.control)) != FALSE, b.sensitive);
  }

  GtkNotebook* pages = GTK_NOTEBOOK(Control(TControl::PageCtrl));
  ASSERT_EQ(gtk_notebook_get_n_pages(pages), 3);
  const char* const tabs[] = {"Exports", "Advanced", "About"};
  for (gint i = 0; i < 3; ++i) {
    EXPECT_STREQ(gtk_notebook_get_tab_label_text(pages, gtk_notebook_get_nth_page(pages, i)), tabs[i]);
  }
  EXPECT_EQ(gtk_notebook_get_current_page(pages), 0);
  EXPECT_TRUE(gtk_widget_is_sensitive(GTK_WIDGET(pages)));

  // The other texts, each where the window shows it once.
  const std::vector<std::string> labels = LabelTexts(window);
  for (const char* text : {"File:", "DPI:", "min. DPI:", "2D export", "3D export"}) {
    EXPECT_EQ(std::count(labels.begin(), labels.end(), text), 1) << text;
  }
  GtkWidget* status = FirstOfType(window, GTK_TYPE_STATUSBAR);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(LabelTexts(status), std::vector<std::string>{"Select file for processing."});
}

// Placed 420 x 296; the layout itself fits in the smallest size, 410 x 286,
// so nothing is cut off there.
TEST_F(GtkFormTest, StartSizeAndSmallestSize) {
  GtkWidget* window = form_->TopWindow();
  gint width = 0, height = 0;
  gtk_window_get_default_size(GTK_WINDOW(window), &width, &height);
  EXPECT_EQ(width, 420);
  EXPECT_EQ(height, 296);
  GtkRequisition smallest;
  gtk_widget_size_request(window, &smallest);
  EXPECT_EQ(smallest.width, 410);
  EXPECT_EQ(smallest.height, 286);
  GtkRequisition layout;
  gtk_widget_size_request(gtk_bin_get_child(GTK_BIN(window)), &layout);
  EXPECT_LE(layout.width, 410);
  EXPECT_LE(layout.height, 286);
}

TEST_F(GtkFormTest, OpenDialogShowsModelFilesInAnyLetterCase) {
  const struct {
    const char* name;
    bool shown;
  } cases[] = {{"model.pdo", true},      {"MODEL.PDO", true},  {"Model.Pdo", true},
               {"m.pDo", true},          {".pdo", true},       {"model.pdf", false},
               {"model.pdo.bak", false}, {"modelpdo", false},  {"model.PD", false}};
  auto look = [&cases](GtkWidget* dialog) {
    GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog));
    ASSERT_NE(filter, nullptr);
    EXPECT_STREQ(gtk_file_filter_get_name(filter), "Pepakura Designer files");
    for (const auto& c : cases) {
      GtkFileFilterInfo info{};
      info.contains = static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_DISPLAY_NAME | GTK_FILE_FILTER_FILENAME);
      info.display_name = c.name;
      info.filename = c.name;
      EXPECT_EQ(gtk_file_filter_filter(filter, &info) != FALSE, c.shown) << c.name;
    }
  };
  std::string name;
  WhileDialogIsUp([&] { EXPECT_FALSE(form_->RunOpenDialog(name)); }, look);
}

// Failures come in error boxes, other news in information boxes, both under
// the program's name; the logic learns whether one is up.
TEST_F(GtkFormTest, MessageBoxesOfEachKind) {
  const struct {
    std::function<void(TGtkForm1&)> show;
    GtkMessageType type;
    const char* title;
  } cases[] = {
      {[](TGtkForm1& f) { f.ShowMessage("Obj export finished."); }, GTK_MESSAGE_INFO, "Vellumark"},
      {[](TGtkForm1& f) { f.ShowErrorDialog("Vellumark", "Export failed: x"); }, GTK_MESSAGE_ERROR, "Vellumark"},
      {[](TGtkForm1& f) { f.ShowErrorDialog("Reading error", "x"); }, GTK_MESSAGE_ERROR, "Reading error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_FALSE(form_->MessageBoxOpen());
    auto look = [&](GtkWidget* dialog) {
      ASSERT_TRUE(GTK_IS_MESSAGE_DIALOG(dialog));
      GtkMessageType type = GTK_MESSAGE_OTHER;
      g_object_get(dialog, "message-type", &type, nullptr);
      EXPECT_EQ(type, c.type);
      EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), c.title);
      EXPECT_TRUE(form_->MessageBoxOpen());
    };
    WhileDialogIsUp([&] { c.show(*form_); }, look);
    EXPECT_FALSE(form_->MessageBoxOpen());
  }
}

// A second connection to the X server, standing for another program.
GdkDisplay* OtherProgramsConnection() {
  static GdkDisplay* const display = gdk_display_open(gdk_display_get_name(gdk_display_get_default()));
  return display;
}

// Another program that drags files onto the window. It speaks the drag
// protocol from a connection of its own: it owns the drag's selection and
// hands out each drag's file names when the window asks, and the window's
// answers to a drag (XdndStatus to a motion, XdndFinished to the drop) reach
// that drag's own window there. The window is told of each motion and drop
// by a GDK drag event put on its queue, as GDK makes them from the source's
// messages; the names travel through the X server, so they arrive only after
// every event already queued, as they would from any other program.
class TDragSource {
 public:
  explicit TDragSource(GdkWindow* target) : target_(target) {
    GdkDisplay* display = OtherProgramsConnection();
    owner_ = gtk_invisible_new_for_screen(gdk_display_get_default_screen(display));
    gtk_selection_owner_set_for_display(display, owner_, Selection(), GDK_CURRENT_TIME);
    gtk_selection_add_target(owner_, Selection(), gdk_atom_intern_static_string("text/uri-list"), 0);
    g_signal_connect(owner_, "selection-get", G_CALLBACK(OnSelectionGet), this);
    status_atom_ = gdk_x11_get_xatom_by_name_for_display(display, "XdndStatus");
    finished_atom_ = gdk_x11_get_xatom_by_name_for_display(display, "XdndFinished");
    gdk_window_add_filter(nullptr, OnXEvent, this);
  }
  ~TDragSource() {
    gdk_window_remove_filter(nullptr, OnXEvent, this);
    for (TDrag& drag : drags_) {
      drag.Context.reset();
      gtk_widget_destroy(drag.SourceWidget);
    }
    gtk_widget_destroy(owner_);
  }
  TDragSource(const TDragSource&) = delete;
  TDragSource& operator=(const TDragSource&) = delete;

  // A new drag of the files; its number.
  size_t NewDrag(const std::vector<std::string>& file_names) {
    TDrag drag;
    for (const std::string& name : file_names) {
      const TGString uri(g_filename_to_uri(name.c_str(), nullptr, nullptr));
      drag.Uris.emplace_back(uri.get());
    }
    // Each drag has a time of its own; the window asks for the names with it.
    drag.Time = 1000 + static_cast<guint32>(drags_.size());
    drag.SourceWidget = gtk_invisible_new_for_screen(gdk_display_get_default_screen(OtherProgramsConnection()));
    drag.SourceXid = GDK_WINDOW_XID(gtk_widget_get_window(drag.SourceWidget));
    // The window's connection must find the new window on the server.
    gdk_display_sync(OtherProgramsConnection());
    GdkDragContext* context = gdk_drag_context_new();
    drag.Context.reset(context);
    context->protocol = GDK_DRAG_PROTO_XDND;
    context->is_source = FALSE;
    context->source_window = gdk_window_foreign_new_for_display(gdk_drawable_get_display(target_), drag.SourceXid);
    context->dest_window = GDK_WINDOW(g_object_ref(target_));
    context->targets = g_list_append(nullptr, GDK_ATOM_TO_POINTER(gdk_atom_intern_static_string("text/uri-list")));
    context->actions = context->suggested_action = context->action = GDK_ACTION_COPY;
    context->start_time = drag.Time;
    drags_.push_back(std::move(drag));
    return drags_.size() - 1;
  }
  // The drag moves over the middle of the window.
  void Move(size_t drag) { Put(GDK_DRAG_MOTION, drag); }
  // The drag is dropped there.
  void Drop(size_t drag) { Put(GDK_DROP_START, drag); }
  // The window's last answer to a motion of the drag: whether it would take
  // the drop; none before the first.
  std::optional<bool> Takes(size_t drag) const { return drags_[drag].Takes; }
  void ForgetTakes(size_t drag) { drags_[drag].Takes.reset(); }
  // The window's answer to the drop: whether it took it; none before.
  std::optional<bool> Took(size_t drag) const { return drags_[drag].Took; }

 private:
  struct TDrag {
    std::vector<std::string> Uris;
    guint32 Time = 0;
    GtkWidget* SourceWidget = nullptr;
    XID SourceXid = 0;
    TGObjectRef<GdkDragContext> Context;
    std::optional<bool> Takes, Took;
  };

  static GdkAtom Selection() { return gdk_atom_intern_static_string("XdndSelection"); }

  void Put(GdkEventType type, size_t drag) {
    GdkEvent* event = gdk_event_new(type);
    event->dnd.window = GDK_WINDOW(g_object_ref(target_));
    event->dnd.send_event = TRUE;
    event->dnd.context = GDK_DRAG_CONTEXT(g_object_ref(drags_[drag].Context.get()));
    event->dnd.time = drags_[drag].Time;
    gint width = 0, height = 0;
    gdk_drawable_get_size(target_, &width, &height);
    gint x = 0, y = 0;
    gdk_window_get_origin(target_, &x, &y);
    event->dnd.x_root = static_cast<gshort>(x + width / 2);
    event->dnd.y_root = static_cast<gshort>(y + height / 2);
    gdk_event_put(event);
    gdk_event_free(event);
  }

  static void OnSelectionGet(GtkWidget*, GtkSelectionData* data, guint, guint time, gpointer self) {
    for (TDrag& drag : static_cast<TDragSource*>(self)->drags_) {
      if (drag.Time != time) continue;
      std::vector<gchar*> uris;
      for (std::string& uri : drag.Uris) uris.push_back(uri.data());
      uris.push_back(nullptr);
      gtk_selection_data_set_uris(data, uris.data());
    }
  }

  static GdkFilterReturn OnXEvent(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    const XEvent& x = *static_cast<XEvent*>(xevent);
    if (x.type != ClientMessage) return GDK_FILTER_CONTINUE;
    auto* source = static_cast<TDragSource*>(self);
    for (TDrag& drag : source->drags_) {
      if (x.xclient.window != drag.SourceXid) continue;
      const bool yes = (x.xclient.data.l[1] & 1) != 0;
      if (x.xclient.message_type == source->status_atom_) drag.Takes = yes;
      if (x.xclient.message_type == source->finished_atom_) drag.Took = yes;
      // Taken here: GDK's own handler of these messages looks for its drag
      // among every drag of the process and never gets past one of another
      // connection, such as the window's side of this one.
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  GdkWindow* target_;
  GtkWidget* owner_ = nullptr;
  Atom status_atom_ = 0, finished_atom_ = 0;
  std::vector<TDrag> drags_;
};

// The window with model files and another program that drags them onto it.
class GtkDropTest : public GtkFormTest {
 protected:
  void SetUp() override {
    GtkFormTest::SetUp();
    source_ = std::make_unique<TDragSource>(gtk_widget_get_window(form_->TopWindow()));
  }
  void TearDown() override {
    source_.reset();
    GtkFormTest::TearDown();
  }

  std::string ModelFile(const std::string& name, const test::TPdoWriteOptions& options = {}) {
    const std::vector<uint8_t> bytes = test::WritePdo(test::MakeRichModel(texture_, picture_), options);
    const std::string path = (dir_.Path() / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // The current file as the window shows it.
  std::string FileText() const {
    return gtk_entry_get_text(GTK_ENTRY(FirstOfType(form_->TopWindow(), GTK_TYPE_ENTRY)));
  }
  // Drops the file and runs the events until the window has answered the
  // drop; the drag's number.
  size_t DropFile(const std::string& file_name) {
    const size_t drag = source_->NewDrag({file_name});
    source_->Drop(drag);
    EXPECT_TRUE(ProcessEventsUntil([&] { return source_->Took(drag).has_value(); }))
        << "the drop of " << file_name << " was not answered";
    return drag;
  }

  test::TScratchDir dir_{std::string("gtk_drop_") + ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  test::TTestTexture texture_ = test::MakeTestTexture(6, 4, 1);
  test::TTestTexture picture_ = test::MakeTestTexture(3, 2, 2);
  std::unique_ptr<TDragSource> source_;
};

TEST_F(GtkDropTest, DroppedFileOpens) {
  const std::string file = ModelFile("ship.pdo");
  EXPECT_EQ(source_->Took(DropFile(file)), true);
  ProcessDueEvents();
  EXPECT_EQ(FileText(), file);
}

// A file dropped while a dialog or a message box is up waits until it is
// closed, so that what the dialog was opened for still concerns the file that
// was current then; then it opens.
TEST_F(GtkDropTest, FileDroppedWhileADialogIsUpOpensOnceItIsClosed) {
  const std::string first = ModelFile("first.pdo");
  const std::string second = ModelFile("second.pdo");
  test::TPdoWriteOptions unknown_version;
  unknown_version.VersionLine = "version 9\n";
  const std::string broken = ModelFile("broken.pdo", unknown_version);
  const struct {
    const char* title;
    std::function<void()> show;
  } cases[] = {
      {"Save", [&] { gtk_button_clicked(GTK_BUTTON(Control(TControl::btnSaveSvg))); }},
      {"Reading error",
       [&] {
         DropFile(broken);
         ProcessDueEvents();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    DropFile(first);
    ProcessDueEvents();
    ASSERT_EQ(FileText(), first);
    std::optional<size_t> late;
    auto look = [&](GtkWidget* dialog) {
      EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), c.title);
      late = DropFile(second);
      ProcessDueEvents();
      EXPECT_EQ(FileText(), first) << "opened while the dialog was up";
    };
    WhileDialogIsUp(c.show, look);
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(source_->Took(*late), true) << "the drop was refused";
    EXPECT_TRUE(ProcessEventsUntil([&] { return FileText() == second; }))
        << "not opened once the dialog was closed";
  }
}

// One drop is fetched at a time: while the names of one are on their way,
// another drag over the window is refused and so is its drop, and the first
// drop still opens its file. Once it is over, the other drag is welcome.
TEST_F(GtkDropTest, SecondDropWhileTheFirstIsFetchedIsRefused) {
  const std::string first = ModelFile("first.pdo");
  const std::string second = ModelFile("second.pdo");
  const size_t a = source_->NewDrag({first});
  const size_t b = source_->NewDrag({second});
  source_->Move(b);
  ASSERT_TRUE(ProcessEventsUntil([&] { return source_->Takes(b).has_value(); }));
  EXPECT_EQ(source_->Takes(b), true) << "an idle window refuses a drag of files";
  source_->ForgetTakes(b);

  // All three reach the window before the first drop's names can.
  source_->Drop(a);
  source_->Move(b);
  source_->Drop(b);
  ProcessEventsUntil([&] { return source_->Took(a) && source_->Took(b) && source_->Takes(b); });
  EXPECT_EQ(source_->Takes(b), false);
  EXPECT_EQ(source_->Took(b), false);
  EXPECT_EQ(source_->Took(a), true) << "the first drop was lost";
  ProcessDueEvents();
  EXPECT_EQ(FileText(), first);

  source_->ForgetTakes(b);
  source_->Move(b);
  ProcessEventsUntil([&] { return source_->Takes(b).has_value(); });
  EXPECT_EQ(source_->Takes(b), true);
}

}  // namespace
}  // namespace vellumark

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::puts("SKIP: no display (run_with_display.py gives one)");
    return 77;
  }
  return RUN_ALL_TESTS();
}
