/*
 * Runs a one-shot check of the loaded page as a chain of asynchronous WebKit callbacks that share
 * one heap-allocated Probe. StartWindowProbe runs the script, OnReport writes its JSON to
 * probe.json and asks for a snapshot, OnSnapshot writes window.png, and Finish ends the window and
 * frees the Probe. Each step starts the next from its own callback, so the steps run in that order
 * on the window's thread. A failing step is logged or reported, and the chain goes on.
 */
#include "shell/window_probe.h"

#include <filesystem>

#include "models/json_codec.h"
#include "util/console.h"
#include "util/fs.h"

namespace velto::shell {
namespace {

// Runs in the page; its promise settles with the JSON text of the report.
constexpr const char* kProbeBody = R"JS(
  await new Promise((r) => setTimeout(r, 500));
  const bridge = window.veltoBridge;
  const out = { title: document.title, mode: bridge ? bridge.mode : null };
  if (bridge) {
    try { out.result = await bridge.call('GetTaskList', []); out.ok = true; }
    catch (e) { out.ok = false; out.error = String(e); }
    try { await bridge.call('GetTaskInfo', ['not a number']); out.argumentError = null; }
    catch (e) { out.argumentError = e; }
  }
  return JSON.stringify(out);
)JS";

// The callback chain owns this from StartWindowProbe until Finish deletes it; OnReport sets
// hasBridge and Finish reads it.
struct Probe {
  WebKitWebView* view;
  std::filesystem::path folder;
  std::function<void()> quit;
  bool hasBridge = false;
};

// A failed write is only printed, and the probe still goes on to the snapshot.
void Report(const Probe& probe, const std::string& text) {
  if (auto written = util::WriteFileAtomic((probe.folder / "probe.json").string(), text);
      !written)
    util::ConsoleLine("probe: " + written.error().message());
}

void Finish(Probe* probe) {
  if (probe->hasBridge) {
    // No callback is given, so the Quit call's promise is not awaited and the Probe is freed at
    // once.
    const char* quit = "window.veltoBridge.call('Quit', []); null";
    webkit_web_view_evaluate_javascript(probe->view, quit, -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  } else {
    probe->quit();
  }
  delete probe;
}

void OnSnapshot(GObject* source, GAsyncResult* result, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (surface != nullptr) {
    std::string png = (probe->folder / "window.png").string();
    if (cairo_surface_write_to_png(surface, png.c_str()) != CAIRO_STATUS_SUCCESS)
      util::ConsoleLine("probe: cannot write " + png);
    cairo_surface_destroy(surface);
  } else {
    util::ConsoleLine(std::string("probe: no snapshot: ") + (error ? error->message : "?"));
    g_clear_error(&error);
  }
  Finish(probe);
}

void OnReport(GObject* source, GAsyncResult* result, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) {
    gchar* text = jsc_value_to_string(value);
    std::string report = text ? text : "null";
    g_free(text);
    g_object_unref(value);
    models::Json parsed = models::Json::parse(report, nullptr, false);
    // Only a reported mode of "desktop" counts as a bridge to quit through; a report that does not
    // parse as a JSON object leaves this false, so Finish calls quit instead.
    probe->hasBridge = parsed.is_object() && parsed.value("mode", models::Json()) == "desktop";
    Report(*probe, report);
  } else {
    // A failed script still leaves a probe.json, holding the error text under probeError.
    models::Json failure = {{"probeError", error ? error->message : "?"}};
    Report(*probe, failure.dump());
    g_clear_error(&error);
  }
  webkit_web_view_get_snapshot(probe->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, &OnSnapshot, probe);
}

}  // namespace

void StartWindowProbe(WebKitWebView* view, std::string folder, std::function<void()> quit) {
  auto* probe = new Probe{view, std::filesystem::path(folder), std::move(quit)};
  webkit_web_view_call_async_javascript_function(view, kProbeBody, -1, nullptr, nullptr, nullptr,
                                                 nullptr, &OnReport, probe);
}

}  // namespace velto::shell
