/*
 * Holds the process's one registry and a per-thread pointer to the instance whose selector is
 * running, which together lead a suite call to its instance.
 */
#include "host_routing.h"

#include <string>

Host_Registry& registry() {
    static Host_Registry r;
    return r;
}

uint32_t next_number(uint32_t Host_Registry::*last) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    return ++(registry().*last);
}

namespace {

thread_local Host_Instance* t_calling = nullptr;

}  // namespace

// The previous instance is remembered, so nested selectors on one thread unwind correctly.
Calling_Scope::Calling_Scope(Host_Instance& instance) : before_(t_calling) { t_calling = &instance; }

Calling_Scope::~Calling_Scope() { t_calling = before_; }

Host_Instance* calling_instance() {
    if (t_calling) return t_calling;
    std::lock_guard<std::mutex> lock(registry().mutex);
    return registry().hosts.size() == 1 ? &(*registry().hosts.begin())->own_instance() : nullptr;
}

Host_Instance* instance_by_id(Sdk_Exporter_Id id) {
    // find_instance() has released the registry's mutex by the time calling_instance() may lock
    // it.
    if (Host_Instance* instance = find_instance(&Host_Registry::instances, id)) return instance;
    if (Host_Instance* calling = calling_instance())
        calling->note_error("a suite called with the exporter id " + std::to_string(id) +
                            ", which no instance holds");
    return nullptr;
}
