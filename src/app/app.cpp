#include "app/app.h"

#include <cmath>

#include "app/binding.h"
#include "app/list_folders.h"
#include "app/select_folder.h"
#include "logic/estimate.h"
#include "logic/progress.h"
#include "logic/start.h"
#include "net/content_server.h"
#include "net/http_get.h"
#include "sample/demo_map.h"
#include "task/app_settings.h"
#include "task/preview_server.h"
#include "task/task_store.h"
#include "util/open_folder.h"

namespace velto::app {
namespace {

// A save must say where the corner is: since 0, 0 is a corner (the
// equator at Greenwich), a record without one (the member absent, null, or
// not a finite number) is not taken for it. The record is decoded first, so
// that a member of the wrong type keeps its "error parsing arguments"
// answer, and a record without its id keeps "缺少任务ID".
Handler RequiringCorner(Handler save) {
  return [save = std::move(save)](const Json& args) -> Result<Json> {
    if (args.is_array() && !args.empty() && args[0].is_object()) {
      models::TaskConfig record;
      if (models::Decode(args[0], record, "argument 1")) {
        auto given = [&](const char* key) {
          auto it = args[0].find(key);
          return it != args[0].end() && it->is_number() && std::isfinite(it->get<double>());
        };
        if (record.Id != 0 && (!given("StartLng") || !given("StartLat")))
          return Fail("左上角经纬度必须设置");
      }
    }
    return save(args);
  };
}

}  // namespace

App::App() {
  table_["GetTaskList"] = Bind([] { return task::GetList(); });
  table_["CreateTask"] = Bind([](models::TaskConfig c) { return task::Create(c); });
  table_["GetTaskInfo"] = Bind([](int64_t id) { return task::GetConfig(id); });
  table_["UpdateTask"] = RequiringCorner(Bind([](models::TaskConfig c) { return task::Update(c); }));
  table_["DeleteTask"] = Bind([](int64_t id) { return logic::DeleteMap(id); });
  table_["SelectFolder"] = Bind([this](std::string title, std::string folder) {
    return SelectFolder(ctx().get(), title, folder);
  });
  // Whether SelectFolder shows the system's dialog: false in browser mode,
  // whose page then offers its own picker.
  table_["HasFolderDialog"] = Bind([this] { return ctx() != nullptr; });
  table_["OpenFolderInExplorer"] =
      Bind([](std::string path) { return util::OpenFolderInExplorer(path); });
  table_["GetTaskProgress"] = Bind([](int64_t id) { return logic::LoadTaskProgressByID(id); });
  table_["HttpGet"] = Bind([](std::string url, std::map<std::string, std::string> headers) {
    return net::Get(url, headers);
  });
  table_["StartCutTiles"] = Bind([](int64_t id) { return logic::StartCutTiles(id); });
  table_["StopCutTiles"] = Bind([](int64_t id) { return logic::StopCutTiles(id); });
  table_["EstimateCut"] = Bind([](int64_t id) -> Result<Json> {
    auto config = task::GetConfig(id);
    if (!config) return Fail(config.error());
    auto estimate = logic::EstimateCut(*config);
    if (!estimate) return Fail(estimate.error());
    return models::ToJson(*estimate);
  });
  table_["CreateDemoTask"] = Bind([] { return sample::CreateDemoTask(); });
  table_["StartPreviewServer"] = Bind([](int64_t id) { return task::StartPreviewServer(id); });
  table_["ListFolders"] = Bind([](std::string path) -> Result<Json> {
    auto listing = ListFolders(path);
    if (!listing) return Fail(listing.error());
    return ToJson(*listing);
  });
  table_["CreateFolder"] = Bind([](std::string parent, std::string name) {
    return CreateFolder(parent, name);
  });
  table_["GetTaskStates"] = Bind([]() -> Result<Json> {
    auto states = logic::LoadTaskStates(logic::RunningCutTaskId());
    if (!states) return Fail(states.error());
    if (states->empty()) return Json(nullptr);
    Json out = Json::array();
    for (const logic::TaskCutState& s : *states) {
      Json entry = {{"Id", s.Id}, {"state", s.State}};
      if (s.Interrupted) entry["interrupted"] = true;
      out.push_back(std::move(entry));
    }
    return out;
  });
  table_["GetContentServerBase"] = Bind([] { return net::ContentServerBase(); });
  table_["GetRunningCutTask"] = Bind([] { return logic::RunningCutTaskId(); });
  table_["GetBasemapUrl"] = Bind([]() -> Result<std::string> {
    auto settings = task::LoadAppSettings();
    if (!settings) return Fail(settings.error());
    return settings->BasemapUrl;
  });
  table_["SaveBasemapUrl"] = Bind([](std::string url) { return task::SaveBasemapUrl(url); });
}

CallOutcome App::Call(std::string_view operation, const Json& args) const {
  auto it = table_.find(operation);
  if (it == table_.end())
    return {false, nullptr, "unknown operation: " + std::string(operation)};
  Result<Json> r = it->second(args);
  // Error texts carry paths and file contents; the transports send them as
  // JSON strings, so they are made valid UTF-8 like every other text.
  if (!r) return {false, nullptr, models::ValidUtf8(r.error().message())};
  return {true, std::move(*r), ""};
}

bool App::Has(std::string_view operation) const { return table_.contains(operation); }

void App::Startup(std::shared_ptr<ShellContext> ctx) {
  std::lock_guard lock(ctxMu_);
  ctx_ = std::move(ctx);
}

std::shared_ptr<ShellContext> App::ctx() const {
  std::lock_guard lock(ctxMu_);
  return ctx_;
}

}  // namespace velto::app
