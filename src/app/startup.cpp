#include "app/startup.h"

#include "loger/loger.h"
#include "task/task_store.h"

namespace velto::app {

void StartBackEnd() {
  loger::Init();
  task::Init();
}

}  // namespace velto::app
