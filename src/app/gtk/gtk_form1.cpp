#include "app/gtk/gtk_form1.h"

#include <algorithm>
#include <utility>

namespace vellumark {

namespace {

constexpr gint kMinWidth = 410;
constexpr gint kMinHeight = 286;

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
  const TGString valid(g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size())));
  return valid.get();
}

// Without a folder a GTK file dialog starts in its list of recent files,
// where a typed name has no folder to go to; the program's working folder is
// what an unset folder means.
void StartInCurrentFolder(GtkWidget* dialog) {
  const TGString folder(g_get_current_dir());
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.get());
}

GdkAtom UriListAtom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool OffersFileNames(GdkDragContext* context) {
  for (GList* target = gdk_drag_context_list_targets(context); target != nullptr; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == UriListAtom()) return true;
  }
  return false;
}

// The local files named in a dropped URI list; other URIs are left out.
std::vector<std::string> DroppedFileNames(GtkSelectionData* data) {
  std::vector<std::string> names;
  const TGStrv uris(gtk_selection_data_get_uris(data));
  if (uris == nullptr) return names;
  for (gchar** uri = uris.get(); *uri != nullptr; ++uri) {
    if (const TGString name{g_filename_from_uri(*uri, nullptr, nullptr)}) names.emplace_back(name.get());
  }
  return names;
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
  if (drop_context_ != nullptr) EndDrop(false);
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
  // The smallest size: what the layout needs, and never below 410 x 286.
  g_signal_connect_after(window_, "size-request", G_CALLBACK(+[](GtkWidget*, GtkRequisition* size, gpointer) {
                           size->width = std::max(size->width, kMinWidth);
                           size->height = std::max(size->height, kMinHeight);
                         }),
                         nullptr);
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

  // Exports sheet: the widest of the three, kept within the smallest window
  // by its spacings.
  GtkWidget* exports = gtk_vbox_new(FALSE, 8);
  gtk_container_set_border_width(GTK_CONTAINER(exports), 4);

  GtkWidget* gbSvg = gtk_frame_new("2D export");
  GtkWidget* svg_line = gtk_hbox_new(FALSE, 6);
  gtk_container_set_border_width(GTK_CONTAINER(svg_line), 4);
  GtkWidget* svg_checks = gtk_table_new(3, 2, FALSE);
  gtk_table_set_col_spacings(GTK_TABLE(svg_checks), 8);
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
  GtkWidget* obj_line = gtk_hbox_new(FALSE, 6);
  gtk_container_set_border_width(GTK_CONTAINER(obj_line), 4);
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

  // About sheet. A text view that wraps asks for the width it last wrapped
  // to; with no horizontal scroll bar allowed, the scrolled window would pass
  // that on and the window could never be made narrower again. With one
  // allowed it asks for nothing, and the text, wrapped to the width it gets,
  // never needs the bar.
  GtkWidget* about_scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(about_scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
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

  // Files dropped anywhere on the window open (TakeFileDrag); the window
  // fetches their names from the program they come from.
  g_signal_connect(window_, "selection-received", G_CALLBACK(OnDropData), this);
}

void TGtkForm1::Show() {
  gdk_event_handler_set(OnEvent, this, nullptr);
  gtk_widget_show_all(window_);
  // Other programs offer their drags to the window as a whole.
  gdk_window_register_dnd(gtk_widget_get_window(window_));
  Guard([this] { form_->FormShow(); });
}

GtkWidget* TGtkForm1::ControlWidget(TControl control) const {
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
  gtk_widget_set_sensitive(ControlWidget(control), enabled);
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
  const TGtkDialog dialog(gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, type, buttons, "%s",
                                              Displayable(text).c_str()));
  gtk_window_set_title(GTK_WINDOW(dialog.get()), Displayable(title).c_str());
  return RunDialog(dialog.get());
}

bool TGtkForm1::MessageBoxOpen() {
  return std::any_of(running_dialogs_.begin(), running_dialogs_.end(),
                     [](GtkWidget* dialog) { return GTK_IS_MESSAGE_DIALOG(dialog); });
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

TGtkDialog TGtkForm1::NewFileDialog(bool save, const std::string& filter_name, const std::string& pattern) {
  TGtkDialog dialog(gtk_file_chooser_dialog_new(
      save ? "Save" : "Open", GTK_WINDOW(window_), save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL, save ? GTK_STOCK_SAVE : GTK_STOCK_OPEN, GTK_RESPONSE_ACCEPT, nullptr));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, filter_name.c_str());
  gtk_file_filter_add_pattern(filter, pattern.c_str());
  gtk_file_chooser_add_filter(chooser, filter);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  return dialog;
}

bool TGtkForm1::RunFileDialog(GtkWidget* dialog, std::string& file_name) {
  if (RunDialog(dialog) != GTK_RESPONSE_ACCEPT) return false;
  const TGString name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
  if (name == nullptr) return false;
  file_name = name.get();
  return true;
}

bool TGtkForm1::RunOpenDialog(std::string& file_name) {
  // GTK matches patterns letter for letter; MODEL.PDO is a model file too.
  const TGtkDialog dialog = NewFileDialog(false, "Pepakura Designer files", "*.[pP][dD][oO]");
  StartInCurrentFolder(dialog.get());
  return RunFileDialog(dialog.get(), file_name);
}

bool TGtkForm1::RunSaveDialog(const TSaveDialogSetup& setup, std::string& file_name) {
  const TGtkDialog dialog = NewFileDialog(true, setup.FilterName, setup.FilterPattern);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
  // The logic asks before replacing, once the default extension is added.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
  if (setup.FileName.find('/') != std::string::npos) {
    gtk_file_chooser_set_filename(chooser, setup.FileName.c_str());
  } else {
    StartInCurrentFolder(dialog.get());
    gtk_file_chooser_set_current_name(chooser, Displayable(setup.FileName).c_str());
  }
  return RunFileDialog(dialog.get(), file_name);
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
  if (self->TakeFileDrag(event)) return;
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

// GTK hands a drag to the widget under the pointer and, failing that, to
// its parents in turn, but gives up at the first insensitive widget on the
// way: during an export the page control, which covers most of the window,
// is insensitive, and GTK would not let a file dropped over it reach the
// window. So the window answers every drag that carries file names itself,
// at the level of GDK's drag protocol, before GTK looks for a widget; other
// drags (a text or a notebook tab) still go to GTK.
bool TGtkForm1::TakeFileDrag(const GdkEvent* event) {
  if (event->type != GDK_DRAG_ENTER && event->type != GDK_DRAG_LEAVE && event->type != GDK_DRAG_MOTION &&
      event->type != GDK_DROP_START) {
    return false;
  }
  GdkDragContext* context = event->dnd.context;
  if (event->dnd.window != gtk_widget_get_window(window_) || !OffersFileNames(context)) return false;
  if (event->type == GDK_DRAG_MOTION) {
    // Files are copied, never moved; one drop is fetched at a time.
    const bool takes = drop_context_ == nullptr && (gdk_drag_context_get_actions(context) & GDK_ACTION_COPY) != 0;
    SetDropHighlight(takes);
    gdk_drag_status(context, takes ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0), event->dnd.time);
  } else if (event->type == GDK_DROP_START) {
    SetDropHighlight(false);
    StartDrop(context, event->dnd.time);
  } else if (event->type == GDK_DRAG_LEAVE) {
    SetDropHighlight(false);
  }
  return true;
}

void TGtkForm1::StartDrop(GdkDragContext* context, guint32 time) {
  if (drop_context_ != nullptr || closing_) {
    gdk_drop_reply(context, FALSE, time);
    gdk_drop_finish(context, FALSE, time);
    return;
  }
  gdk_drop_reply(context, TRUE, time);
  drop_context_.reset(GDK_DRAG_CONTEXT(g_object_ref(context)));
  drop_time_ = time;
  // The names come later, in OnDropData.
  if (!gtk_selection_convert(window_, gdk_drag_get_selection(context), UriListAtom(), time)) EndDrop(false);
}

void TGtkForm1::EndDrop(bool success) {
  gdk_drop_finish(drop_context_.get(), success, drop_time_);
  drop_context_.reset();
}

void TGtkForm1::SetDropHighlight(bool on) {
  if (on == drop_highlight_) return;
  drop_highlight_ = on;
  if (on) {
    gtk_drag_highlight(window_);
  } else {
    gtk_drag_unhighlight(window_);
  }
}

void TGtkForm1::OnDropData(GtkWidget*, GtkSelectionData* data, guint, gpointer user) {
  auto* self = static_cast<TGtkForm1*>(user);
  if (self->drop_context_ == nullptr) return;
  bool taken = false;
  self->Guard([self, data, &taken] {
    std::vector<std::string> names = DroppedFileNames(data);
    if (names.empty()) return;
    // Opened once the drag has finished, so that a message shown while
    // opening does not keep the other program waiting for the drop's end.
    self->dropped_ = std::move(names);
    taken = true;
    if (self->drop_idle_ == 0) self->drop_idle_ = g_idle_add(OnDropIdle, self);
  });
  self->EndDrop(taken);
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
