#pragma once
// The main window on screen: GTK2 widgets laid out in boxes, every signal
// forwarded to TForm1 through one guard, so that no C++ exception ever
// unwinds through GTK's C code.
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "app/gtk/gtk_owner.h"
#include "app/pdogui_main.h"

namespace vellumark {

class TGtkForm1 : public TForm1View {
 public:
  TGtkForm1();
  ~TGtkForm1() override;
  TGtkForm1(const TGtkForm1&) = delete;
  TGtkForm1& operator=(const TGtkForm1&) = delete;

  // Shows the window and runs FormShow.
  void Show();

  void SetCaption(const std::string& text) override;
  void SetEnabled(TControl control, bool enabled) override;
  void ShowFirstPage() override;
  void SetComboItems(TComboBox combo, const std::vector<std::string>& items, int32_t selected) override;
  int32_t GetComboIndex(TComboBox combo) override;
  bool GetChecked(TCheckBox check) override;
  void SetStatusText(const std::string& text) override;
  void SetFileText(const std::string& text) override;
  void ShowMessage(const std::string& text) override;
  void ShowErrorDialog(const std::string& caption, const std::string& text) override;
  bool ConfirmReplace(const std::string& text) override;
  bool MessageBoxOpen() override;
  bool RunOpenDialog(std::string& file_name) override;
  bool RunSaveDialog(const TSaveDialogSetup& setup, std::string& file_name) override;
  void StartTimer() override;
  void StopTimer() override;

  // The window as built, for tests that look at it.
  GtkWidget* TopWindow() const { return window_; }
  GtkWidget* ControlWidget(TControl control) const;
  GtkWidget* CheckBoxWidget(TCheckBox check) const { return checks_[static_cast<int>(check)]; }

 private:
  void BuildWindow();
  GtkWidget* NewCheck(TCheckBox id, const char* caption, bool checked, const char* hint);
  // Runs a dialog modally; answers GTK_RESPONSE_DELETE_EVENT at once while
  // the program is closing.
  gint RunDialog(GtkWidget* dialog);
  // An open or save dialog with one filter.
  TGtkDialog NewFileDialog(bool save, const std::string& filter_name, const std::string& pattern);
  // Runs a file dialog; false when cancelled.
  bool RunFileDialog(GtkWidget* dialog, std::string& file_name);
  // A message box of the given kind; its answer.
  gint MessageBox(GtkMessageType type, GtkButtonsType buttons, const std::string& title,
                  const std::string& text);

  template <typename F>
  void Guard(F&& handler) {
    form_->Guarded(handler);
  }
  // Forwards a widget's signal to a handler of the logic, through the guard.
  template <void (TForm1::*Handler)()>
  void Connect(GtkWidget* widget, const char* signal) {
    g_signal_connect_swapped(widget, signal, G_CALLBACK(+[](TGtkForm1* self) {
                               self->Guard([self] { (self->form_.get()->*Handler)(); });
                             }),
                             this);
  }

  // Ends the event loop; dialogs that are up are answered as closed.
  void Close();
  // Answers a drag of files over the window; false for any other event.
  bool TakeFileDrag(const GdkEvent* event);
  void StartDrop(GdkDragContext* context, guint32 time);
  // Tells the source that the drop under way is over.
  void EndDrop(bool success);
  void SetDropHighlight(bool on);
  static void OnEvent(GdkEvent* event, gpointer self);
  static gboolean OnTimer(gpointer self);
  static gboolean OnDropIdle(gpointer self);
  static void OnDropData(GtkWidget*, GtkSelectionData* data, guint, gpointer self);

  std::unique_ptr<TForm1> form_;
  GtkWidget* window_ = nullptr;
  GtkWidget* txtFile = nullptr;
  GtkWidget* btnOpen = nullptr;
  GtkWidget* PageCtrl = nullptr;
  GtkWidget* btnSaveSvg = nullptr;
  GtkWidget* btnSavePdf = nullptr;
  GtkWidget* btnSaveObj = nullptr;
  GtkWidget* cbSvgDpi = nullptr;
  GtkWidget* cbMinDpi = nullptr;
  GtkWidget* StatusBar = nullptr;
  guint status_context_ = 0;
  GtkWidget* checks_[9] = {};
  guint timer_id_ = 0;
  // The dialogs running now, innermost last, so that closing the window can
  // end them.
  std::vector<GtkWidget*> running_dialogs_;
  bool closing_ = false;
  // The drop whose file names are being fetched.
  TGObjectRef<GdkDragContext> drop_context_;
  guint32 drop_time_ = 0;
  bool drop_highlight_ = false;
  std::vector<std::string> dropped_;
  guint drop_idle_ = 0;
};

}  // namespace vellumark
