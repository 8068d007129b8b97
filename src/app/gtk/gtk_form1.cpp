#include "app/gtk/gtk_form1.h"

#include <utility>

namespace vellumark {

namespace {

const char* const kAboutText =
    "Vellumark makes the data of .pdo paper-model files usable by other programs, to ease the "
    "design of paper models.\n"
    "\n"
    "Open a file with Browse... or drop it on this window. Save SVG writes the unfolded parts as "
    "one layered drawing, Save PDF writes them page by page, and Save OBJ writes the 3D model "
    "with its materials and textures.\n"
    "\n"
    "Written by the Vellumark developers.\n"
    "\n"
    "Thanks to everyone who took the .pdo file format apart and wrote down what they found, and "
    "to the authors of the libraries this program is built on.";

// GTK shows only UTF-8; a file name in another encoding is shown with its
// broken bytes replaced.
std::string Displayable(const std::string& text) {
  if (g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

// Without a folder a GTK file dialog starts in its list of recent files,
// where a typed name has no folder to go to; the program's working folder is
// what an unset folder means.
void StartInCurrentFolder(GtkWidget* dialog) {
  gchar* folder = g_get_current_dir();
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder);
  g_free(folder);
}

// A label that starts at the left of its space.
GtkWidget* NewLabel(const char* text) {
  GtkWidget* label = gtk_label_new(text);
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
  return label;
}

// A button that keeps its natural size at the top of its column.
GtkWidget* AtTop(GtkWidget* widget) {
  GtkWidget* box = gtk_vbox_new(FALSE, 6);
  gtk_box_pack_start(GTK_BOX(box), widget, FALSE, FALSE, 0);
  return box;
}

}  // namespace

TGtkForm1::TGtkForm1() {
  BuildWindow();
  form_ = std::make_unique<TForm1>(*this, DefaultServices());
}

TGtkForm1::~TGtkForm1() {
  gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
  if (timer_id_ != 0) g_source_remove(timer_id_);
  if (drop_idle_ != 0) g_source_remove(drop_idle_);
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

GtkWidget* TGtkForm1::NewCheck(TCheckBox id, const char* caption, bool checked, const char* hint) {
  GtkWidget* check = gtk_check_button_new_with_label(caption);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), checked);
  if (hint != nullptr) gtk_widget_set_tooltip_text(check, hint);
  checks_[static_cast<int>(id)] = check;
  return check;
}

void TGtkForm1::BuildWindow() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), kFormCaption);
  gtk_window_set_default_size(GTK_WINDOW(window_), 420, 296);
  gtk_window_move(GTK_WINDOW(window_), 275, 130);

  GtkWidget* main_box = gtk_vbox_new(FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window_), main_box);

  // File line: the field grows with the window, the button stays right.
  GtkWidget* file_line = gtk_hbox_new(FALSE, 8);
  gtk_container_set_border_width(GTK_CONTAINER(file_line), 8);
  gtk_box_pack_start(GTK_BOX(file_line), NewLabel("File:"), FALSE, FALSE, 0);
  txtFile = gtk_entry_new();
  gtk_editable_set_editable(GTK_EDITABLE(txtFile), FALSE);
  gtk_box_pack_start(GTK_BOX(file_line), txtFile, TRUE, TRUE, 0);
  btnOpen = gtk_button_new_with_label("Browse...");
  Connect<&TForm1::btnOpenClick>(btnOpen, "clicked");
  gtk_box_pack_start(GTK_BOX(file_line), btnOpen, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(main_box), file_line, FALSE, FALSE, 0);

  // The page control takes all the height that is left.
  PageCtrl = gtk_notebook_new();
  GtkWidget* page_margin = gtk_alignment_new(0, 0, 1, 1);
  gtk_alignment_set_padding(GTK_ALIGNMENT(page_margin), 0, 4, 8, 8);
  gtk_container_add(GTK_CONTAINER(page_margin), PageCtrl);
  gtk_box_pack_start(GTK_BOX(main_box), page_margin, TRUE, TRUE, 0);

  // Exports sheet.
  GtkWidget* exports = gtk_vbox_new(FALSE, 8);
  gtk_container_set_border_width(GTK_CONTAINER(exports), 6);

  GtkWidget* gbSvg = gtk_frame_new("2D export");
  GtkWidget* svg_line = gtk_hbox_new(FALSE, 8);
  gtk_container_set_border_width(GTK_CONTAINER(svg_line), 6);
  GtkWidget* svg_checks = gtk_table_new(3, 2, FALSE);
  gtk_table_set_col_spacings(GTK_TABLE(svg_checks), 16);
  const struct {
    TCheckBox id;
    const char* caption;
    bool checked;
    const char* hint;
    guint column, row;
  } svg_boxes[] = {
      {TCheckBox::chbOutlineLayer, "Outline layer", true,
       "Try to find the outline of each part.\nResults are stored in a separate layer.", 0, 0},
      {TCheckBox::chbTabs, "Tabs", true, nullptr, 1, 0},
      {TCheckBox::chbTextureLayer, "Texture layer", true,
       "Enable texture mapping for extracted parts. \nResults are stored in a separate layer.", 0, 1},
      {TCheckBox::chbFoldLines, "Fold lines", true, nullptr, 1, 1},
      {TCheckBox::chbFaceLayer, "Face layer", false, nullptr, 0, 2},
      {TCheckBox::chbFoldLinesEx, "Extended fold lines", true, nullptr, 1, 2},
  };
  for (const auto& b : svg_boxes) {
    gtk_table_attach(GTK_TABLE(svg_checks), NewCheck(b.id, b.caption, b.checked, b.hint), b.column,
                     b.column + 1, b.row, b.row + 1, GTK_FILL, GTK_FILL, 0, 2);
  }
  Connect<&TForm1::chbTextureLayerChange>(checks_[static_cast<int>(TCheckBox::chbTextureLayer)], "toggled");
  gtk_box_pack_start(GTK_BOX(svg_line), svg_checks, TRUE, TRUE, 0);
  GtkWidget* svg_buttons = gtk_vbox_new(FALSE, 6);
  btnSaveSvg = gtk_button_new_with_label("Save SVG");
  btnSavePdf = gtk_button_new_with_label("Save PDF");
  Connect<&TForm1::btnSaveSvgClick>(btnSaveSvg, "clicked");
  Connect<&TForm1::btnSavePdfClick>(btnSavePdf, "clicked");
  gtk_box_pack_start(GTK_BOX(svg_buttons), btnSaveSvg, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(svg_buttons), btnSavePdf, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(svg_line), svg_buttons, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(gbSvg), svg_line);
  gtk_box_pack_start(GTK_BOX(exports), gbSvg, FALSE, FALSE, 0);

  GtkWidget* gbObj = gtk_frame_new("3D export");
  GtkWidget* obj_line = gtk_hbox_new(FALSE, 8);
  gtk_container_set_border_width(GTK_CONTAINER(obj_line), 6);
  gtk_box_pack_start(GTK_BOX(obj_line),
                     AtTop(NewCheck(TCheckBox::chbNormalize, "Normalize ", true, "Scale the object to unit size.")),
                     TRUE, TRUE, 0);
  btnSaveObj = gtk_button_new_with_label("Save OBJ");
  Connect<&TForm1::btnSaveObjClick>(btnSaveObj, "clicked");
  gtk_box_pack_start(GTK_BOX(obj_line), AtTop(btnSaveObj), FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(gbObj), obj_line);
  gtk_box_pack_start(GTK_BOX(exports), gbObj, FALSE, FALSE, 0);
  gtk_notebook_append_page(GTK_NOTEBOOK(PageCtrl), exports, gtk_label_new("Exports"));

  // Advanced sheet.
  GtkWidget* tools = gtk_vbox_new(FALSE, 8);
  gtk_container_set_border_width(GTK_CONTAINER(tools), 8);
  gtk_box_pack_start(GTK_BOX(tools),
                     NewCheck(TCheckBox::chbFilterTexture, "Smooth textures", true,
                              "Enable bilinear filtering of textures."),
                     FALSE, FALSE, 0);
  GtkWidget* dpi_line = gtk_hbox_new(FALSE, 5);
  cbSvgDpi = gtk_combo_box_new_text();
  for (const char* item : {"100", "150", "200", "300", "400"}) gtk_combo_box_append_text(GTK_COMBO_BOX(cbSvgDpi), item);
  gtk_combo_box_set_active(GTK_COMBO_BOX(cbSvgDpi), 1);
  gtk_widget_set_tooltip_text(cbSvgDpi,
                              "Set texture resolution. \n\nHigher DPI means that textures have more details, \n"
                              "but the export takes longer time to complete and the resulting files are larger.");
  cbMinDpi = gtk_combo_box_new_text();
  for (const char* item : {"100", "150", "200", "300"}) gtk_combo_box_append_text(GTK_COMBO_BOX(cbMinDpi), item);
  gtk_combo_box_set_active(GTK_COMBO_BOX(cbMinDpi), 0);
  gtk_widget_set_tooltip_text(cbMinDpi,
                              "DPI for each part is set individually according to the part's size and its texture "
                              "resolution.\nIf the resolution is low, DPI is lowered. This setting adjusts the "
                              "smallest DPI value possible.");
  gtk_box_pack_start(GTK_BOX(dpi_line), NewLabel("DPI:"), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(dpi_line), cbSvgDpi, FALSE, FALSE, 0);
  GtkWidget* min_label = NewLabel("min. DPI:");
  gtk_box_pack_start(GTK_BOX(dpi_line), min_label, FALSE, FALSE, 14);
  gtk_box_pack_start(GTK_BOX(dpi_line), cbMinDpi, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(tools), dpi_line, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(tools),
                     NewCheck(TCheckBox::chbFlipVCoord, "Flip vertical texture coordinate", false, nullptr), FALSE,
                     FALSE, 0);
  gtk_notebook_append_page(GTK_NOTEBOOK(PageCtrl), tools, gtk_label_new("Advanced"));

  // About sheet.
  GtkWidget* about_scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(about_scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(about_scroll), GTK_SHADOW_IN);
  gtk_container_set_border_width(GTK_CONTAINER(about_scroll), 6);
  GtkWidget* txtAbout = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(txtAbout), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(txtAbout), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(txtAbout), GTK_WRAP_WORD);
  gtk_text_view_set_left_margin(GTK_TEXT_VIEW(txtAbout), 4);
  gtk_text_view_set_right_margin(GTK_TEXT_VIEW(txtAbout), 4);
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(txtAbout)), kAboutText, -1);
  gtk_container_add(GTK_CONTAINER(about_scroll), txtAbout);
  gtk_notebook_append_page(GTK_NOTEBOOK(PageCtrl), about_scroll, gtk_label_new("About"));

  StatusBar = gtk_statusbar_new();
  status_context_ = gtk_statusbar_get_context_id(GTK_STATUSBAR(StatusBar), "status");
  gtk_statusbar_push(GTK_STATUSBAR(StatusBar), status_context_, "Select file for processing.");
  gtk_box_pack_end(GTK_BOX(main_box), StatusBar, FALSE, FALSE, 0);

  // Files dropped anywhere on the window open; the two text widgets would
  // otherwise take the drop as text.
  static const GtkTargetEntry kUriList = {const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_dest_set(window_, GTK_DEST_DEFAULT_ALL, &kUriList, 1, GDK_ACTION_COPY);
  gtk_drag_dest_unset(txtFile);
  gtk_drag_dest_unset(txtAbout);
  g_signal_connect(window_, "drag-data-received", G_CALLBACK(OnDragDataReceived), this);
}

void TGtkForm1::Show() {
  gdk_event_handler_set(OnEvent, this, nullptr);
  gtk_widget_show_all(window_);
  Guard([this] { form_->FormShow(); });
}

GtkWidget* TGtkForm1::Widget(TControl control) const {
  switch (control) {
    case TControl::btnOpen:
      return btnOpen;
    case TControl::PageCtrl:
      return PageCtrl;
    case TControl::btnSaveSvg:
      return btnSaveSvg;
    case TControl::btnSavePdf:
      return btnSavePdf;
    case TControl::btnSaveObj:
      return btnSaveObj;
    case TControl::cbSvgDpi:
      return cbSvgDpi;
    case TControl::cbMinDpi:
      return cbMinDpi;
    case TControl::chbFilterTexture:
      return checks_[static_cast<int>(TCheckBox::chbFilterTexture)];
  }
  return nullptr;
}

void TGtkForm1::SetCaption(const std::string& text) {
  gtk_window_set_title(GTK_WINDOW(window_), Displayable(text).c_str());
}

void TGtkForm1::SetEnabled(TControl control, bool enabled) {
  gtk_widget_set_sensitive(Widget(control), enabled);
}

void TGtkForm1::ShowFirstPage() { gtk_notebook_set_current_page(GTK_NOTEBOOK(PageCtrl), 0); }

void TGtkForm1::SetComboItems(TComboBox combo, const std::vector<std::string>& items, int32_t selected) {
  GtkComboBox* box = GTK_COMBO_BOX(combo == TComboBox::cbSvgDpi ? cbSvgDpi : cbMinDpi);
  GtkTreeModel* model = gtk_combo_box_get_model(box);
  for (gint n = gtk_tree_model_iter_n_children(model, nullptr); n > 0; --n) gtk_combo_box_remove_text(box, n - 1);
  for (const std::string& item : items) gtk_combo_box_append_text(box, item.c_str());
  gtk_combo_box_set_active(box, selected);
}

int32_t TGtkForm1::GetComboIndex(TComboBox combo) {
  return gtk_combo_box_get_active(GTK_COMBO_BOX(combo == TComboBox::cbSvgDpi ? cbSvgDpi : cbMinDpi));
}

bool TGtkForm1::GetChecked(TCheckBox check) {
  return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(checks_[static_cast<int>(check)]));
}

void TGtkForm1::SetStatusText(const std::string& text) {
  gtk_statusbar_pop(GTK_STATUSBAR(StatusBar), status_context_);
  gtk_statusbar_push(GTK_STATUSBAR(StatusBar), status_context_, Displayable(text).c_str());
}

void TGtkForm1::SetFileText(const std::string& text) {
  gtk_entry_set_text(GTK_ENTRY(txtFile), Displayable(text).c_str());
}

gint TGtkForm1::RunDialog(GtkWidget* dialog) {
  if (closing_) return GTK_RESPONSE_DELETE_EVENT;
  running_dialogs_.push_back(dialog);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  running_dialogs_.pop_back();
  // A file dropped while the dialog was up opens now.
  if (running_dialogs_.empty() && !dropped_.empty() && drop_idle_ == 0) {
    drop_idle_ = g_idle_add(OnDropIdle, this);
  }
  return closing_ ? GTK_RESPONSE_DELETE_EVENT : response;
}

gint TGtkForm1::MessageBox(GtkMessageType type, GtkButtonsType buttons, const std::string& title,
                           const std::string& text) {
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, type, buttons, "%s",
                                             Displayable(text).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), Displayable(title).c_str());
  const gint response = RunDialog(dialog);
  gtk_widget_destroy(dialog);
  return response;
}

void TGtkForm1::ShowMessage(const std::string& text) {
  MessageBox(GTK_MESSAGE_INFO, GTK_BUTTONS_OK, kFormCaption, text);
}

void TGtkForm1::ShowErrorDialog(const std::string& caption, const std::string& text) {
  MessageBox(GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, caption, text);
}

bool TGtkForm1::ConfirmReplace(const std::string& text) {
  return MessageBox(GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "Confirm", text) == GTK_RESPONSE_YES;
}

GtkWidget* TGtkForm1::NewFileDialog(bool save, const std::string& filter_name, const std::string& pattern) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      save ? "Save" : "Open", GTK_WINDOW(window_), save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, save ? GTK_STOCK_SAVE : GTK_STOCK_OPEN, GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, filter_name.c_str());
  gtk_file_filter_add_pattern(filter, pattern.c_str());
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  return dialog;
}

bool TGtkForm1::RunFileDialog(GtkWidget* dialog, std::string& file_name) {
  bool confirmed = false;
  if (RunDialog(dialog) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      file_name = name;
      g_free(name);
      confirmed = true;
    }
  }
  gtk_widget_destroy(dialog);
  return confirmed;
}

bool TGtkForm1::RunOpenDialog(std::string& file_name) {
  GtkWidget* dialog = NewFileDialog(false, "Pepakura Designer files", "*.pdo");
  StartInCurrentFolder(dialog);
  return RunFileDialog(dialog, file_name);
}

bool TGtkForm1::RunSaveDialog(const TSaveDialogSetup& setup, std::string& file_name) {
  GtkWidget* dialog = NewFileDialog(true, setup.FilterName, setup.FilterPattern);
  // The logic asks before replacing, once the default extension is added.
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), FALSE);
  if (setup.FileName.find('/') != std::string::npos) {
    gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), setup.FileName.c_str());
  } else {
    StartInCurrentFolder(dialog);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), Displayable(setup.FileName).c_str());
  }
  return RunFileDialog(dialog, file_name);
}

void TGtkForm1::StartTimer() {
  if (timer_id_ == 0) timer_id_ = g_timeout_add(kTimerIntervalMs, OnTimer, this);
}

void TGtkForm1::StopTimer() {
  if (timer_id_ != 0) g_source_remove(timer_id_);
  timer_id_ = 0;
}

gboolean TGtkForm1::OnTimer(gpointer data) {
  auto* self = static_cast<TGtkForm1*>(data);
  const guint id = self->timer_id_;
  self->Guard([self] { self->form_->SvgExportTimerTimer(); });
  // A tick that stopped the timer (or stopped and restarted it) has already
  // removed this source.
  return self->timer_id_ == id && id != 0;
}

void TGtkForm1::OnEvent(GdkEvent* event, gpointer data) {
  auto* self = static_cast<TGtkForm1*>(data);
  // GTK drops a request to close a window while another one holds a modal
  // grab, so the main window's close request is taken before GTK sees it:
  // closing the window ends the program whatever dialog is up.
  if (event->type == GDK_DELETE && event->any.window == gtk_widget_get_window(self->window_)) {
    self->Close();
    return;
  }
  gtk_main_do_event(event);
}

void TGtkForm1::Close() {
  // The window stays alive until gtk_main has returned: the dialogs that are
  // running now are answered as if closed, and the handlers that ran them
  // return normally before the event loop ends.
  closing_ = true;
  gtk_widget_hide(window_);
  for (GtkWidget* dialog : running_dialogs_) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
  gtk_main_quit();
}

void TGtkForm1::OnDragDataReceived(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                                   gpointer user) {
  auto* self = static_cast<TGtkForm1*>(user);
  self->Guard([self, data] {
    std::vector<std::string> names;
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
      for (gchar** uri = uris; *uri != nullptr; ++uri) {
        if (gchar* name = g_filename_from_uri(*uri, nullptr, nullptr)) {
          names.emplace_back(name);
          g_free(name);
        }
      }
      g_strfreev(uris);
    }
    if (names.empty()) return;
    // Opened once the drag has finished, so that a message shown while
    // opening does not keep the other program waiting for the drop's end.
    self->dropped_ = std::move(names);
    if (self->drop_idle_ == 0) self->drop_idle_ = g_idle_add(OnDropIdle, self);
  });
}

gboolean TGtkForm1::OnDropIdle(gpointer data) {
  auto* self = static_cast<TGtkForm1*>(data);
  self->drop_idle_ = 0;
  // GTK delivers drops even while a modal dialog is up; the file waits until
  // the dialog is closed, so that what the dialog was asked for still
  // concerns the file that was current when it opened.
  if (!self->running_dialogs_.empty()) return FALSE;
  std::vector<std::string> names = std::move(self->dropped_);
  self->dropped_.clear();
  if (!self->closing_) self->Guard([self, &names] { self->form_->FormDropFiles(names); });
  return FALSE;
}

}  // namespace vellumark
