// The program: one window, no command-line options of its own.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "app/gtk/gtk_form1.h"
#include "platform/process_limits.h"
#include "platform/save_sink.h"

int main(int argc, char** argv) {
  // Before anything can save: a write past the file size limit, or into a
  // FIFO whose reader has left, then fails that save with its reason instead
  // of ending the program (GTK is not relied on to ignore SIGPIPE); and an
  // OBJ export, which holds every file of its set open until all are
  // complete, may hold as many as the system allows (process_limits.h says
  // why descriptors past 1023 do no harm here).
  vellumark::IgnoreWriteSignals();
  vellumark::RaiseOpenFileLimit();
  g_set_application_name("Vellumark");
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs(
        "vellumark: cannot open a display. Start it from a desktop session "
        "(DISPLAY must be set), or under xvfb-run.\n",
        stderr);
    return 1;
  }
  try {
    vellumark::TGtkForm1 form;
    form.Show();
    gtk_main();
    // Closing the window ends the program at once, even while an export job
    // runs: the job's thread still reads the model, so nothing may be torn
    // down under it. What the job is writing is removed first, and it can
    // start or replace no file afterwards, so the target keeps the complete
    // file it had (or the new one, if it was already in place). With no job
    // running nothing is being written: the OBJ export runs on this thread
    // and is over before the event loop can end.
    if (vellumark::TVectorExportThread::Running() > 0) {
      vellumark::DiscardUnfinishedFiles();
      std::fflush(nullptr);
      _exit(0);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vellumark: %s\n", e.what());
    return 1;
  }
  return 0;
}
