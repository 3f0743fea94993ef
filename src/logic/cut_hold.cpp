/*
 * Keeps the installed hold in one atomic pointer, replaced and read whole from any thread.
 */
#include "logic/cut_hold.h"

#include <atomic>

namespace velto::logic {
namespace {

std::atomic<const CutHold*> g_installedHold{nullptr};

}  // namespace

void InstallCutHold(const CutHold* hold) { g_installedHold.store(hold); }

const CutHold* InstalledCutHold() { return g_installedHold.load(); }

}  // namespace velto::logic
