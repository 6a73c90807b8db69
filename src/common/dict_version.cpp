#include "common/dict_version.h"

#if PY_VERSION_HEX >= 0x030C0000

#include <vector>

namespace tamblix {

namespace {

struct WatchedDict {
  PyObject *dict;          // borrowed: the entry goes when the dict is freed
  std::uint64_t *version; // never freed, since readers keep where it is
};

// Few dicts are watched (module namespaces), so a list is searched.  Never
// freed: the interpreter may still change a watched dict while the process
// ends.
std::vector<WatchedDict> &watched_dicts() {
  static auto *dicts = new std::vector<WatchedDict>();
  return *dicts;
}

std::uint64_t last_version = 0;
int watcher_id = -1;

// Called before every change of a watched dict, and as it is freed.
int on_dict_event(PyDict_WatchEvent event, PyObject *dict, PyObject *, PyObject *) {
  std::vector<WatchedDict> &dicts = watched_dicts();
  for (auto entry = dicts.begin(); entry != dicts.end(); ++entry) {
    if (entry->dict != dict) continue;
    if (event == PyDict_EVENT_DEALLOCATED) {
      *entry->version = 0;
      dicts.erase(entry);
    } else {
      *entry->version = ++last_version;
    }
    break;
  }
  return 0;
}

// The version of a dict that cannot be watched: always unknown.
const std::uint64_t unknown_version = 0;

} // namespace

const std::uint64_t *watch_dict(PyObject *dict) {
  for (const WatchedDict &entry : watched_dicts())
    if (entry.dict == dict) return entry.version;
  // The interpreter has a few watcher ids for all its extensions: when the
  // host has taken them all, every read is taken anew.
  if (watcher_id < 0) watcher_id = PyDict_AddWatcher(on_dict_event);
  if (watcher_id < 0 || PyDict_Watch(watcher_id, dict) < 0) {
    PyErr_Clear();
    return &unknown_version;
  }
  watched_dicts().push_back({dict, new std::uint64_t(++last_version)});
  return watched_dicts().back().version;
}

} // namespace tamblix

#endif
