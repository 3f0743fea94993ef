#include "app/startup.h"

#include "task/task_store.h"

namespace velto::app {

void StartBackEnd() {
  task::Init();
}

}  // namespace velto::app
