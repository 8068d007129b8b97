// The real GTK window, built as the program builds it, on a virtual X server
// (run_with_display.py): the state it starts in, its texts and hints, its
// sizes, the filter of its open dialog and the kind of its message boxes. A
// swapped default would change every export a user makes.
#include "app/gtk/gtk_form1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
