// The cut this process runs. One cut at a time, whatever the map: the
// process's one registry (Cuts()) holds which map is cutting and the stop
// source of that cut. A cut claims the registry for its whole run and hands
// the claim's stop token to every stage; every stop, from the page's 停止
// 切图, a map's deletion, quitting or a signal, goes through the registry.
//
// Thread-safe; a claim is released by its destructor, which wakes whoever
// waits for the cut to end.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>

namespace velto::logic {

class CutRegistry {
 public:
  // The registry's slot while one cut runs.
  class Claim {
   public:
    Claim(Claim&& other) noexcept : owner_(other.owner_), token_(std::move(other.token_)) {
      other.owner_ = nullptr;
    }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    Claim& operator=(Claim&&) = delete;
    ~Claim();

    // Stop is requested through this token when the cut is asked to stop.
    std::stop_token Token() const { return token_; }

   private:
    friend class CutRegistry;
    Claim(CutRegistry* owner, std::stop_token token) : owner_(owner), token_(std::move(token)) {}
    CutRegistry* owner_;
    std::stop_token token_;
  };

  // Claims the registry for a cut of map `id`; nullopt while a cut runs.
  std::optional<Claim> TryClaim(int64_t id);

  // True while a cut runs; the id of its map, or 0.
  bool Running() const;
  int64_t RunningId() const;

  // Asks the running cut to stop (only map `id`'s when given). With `wait`,
  // returns once that cut has ended. False when no such cut runs.
  bool RequestStop(std::optional<int64_t> id, bool wait);

 private:
  void Release();

  mutable std::mutex mu_;
  std::condition_variable endedCv_;
  bool running_ = false;
  int64_t id_ = 0;
  std::stop_source stop_{std::nostopstate};
  uint64_t started_ = 0;  // cuts claimed so far
  uint64_t ended_ = 0;    // cuts ended so far
};

// The process's registry.
CutRegistry& Cuts();

}  // namespace velto::logic
