// How a suite call finds the instance it is made for: every host and
// instance of the process in one registry, by the exporter ids, audio
// renderers, frames and file objects the suites are called with, and, for
// the calls that carry none of these, the instance whose selector runs on
// the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

#include "stand_in_host.h"

// A Memory Manager block: its size, its host, and the instance it was
// allocated for (null once that instance has gone; the host frees the block
// when it goes).
struct Block_Owner {
    size_t bytes;
    const Stand_In_Host* host;
    const Host_Instance* instance;
};

// What the process's hosts share, under one mutex: the hosts alive, and
// what the suites are called with mapped to the instance it belongs to.
// Exporter ids, renderer ids and file objects are counted for the whole
// process, so that no two instances alive at once are handed the same one.
struct Host_Registry {
    std::mutex mutex;
    std::set<Stand_In_Host*> hosts;
    std::map<Sdk_Exporter_Id, Host_Instance*> instances;
    std::map<uint32_t, Host_Instance*> renderers;
    std::map<uint32_t, Host_Instance*> file_objects;
    std::map<const void*, Host_Instance*> frames;  // the PPix handles being handed over
    std::map<void*, Block_Owner> blocks;
    uint32_t last_exporter_id = 0, last_renderer_id = 0, last_file_object = 0;
};

// The process's registry, made at its first use.
Host_Registry& registry();

// The next of the process's exporter ids, renderer ids or file objects.
uint32_t next_number(uint32_t Host_Registry::*last);

// The instance one of the registry's maps holds for key; null for none.
template <class Key>
Host_Instance* find_instance(std::map<Key, Host_Instance*> Host_Registry::*map, Key key) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    const auto& m = registry().*map;
    const auto it = m.find(key);
    return it == m.end() ? nullptr : it->second;
}

// An entry of one of the registry's maps for as long as it lives.
template <class Key>
class Registered {
public:
    Registered(std::map<Key, Host_Instance*> Host_Registry::*map, Key key, Host_Instance& instance)
        : map_(map), key_(key) {
        std::lock_guard<std::mutex> lock(registry().mutex);
        (registry().*map_)[key_] = &instance;
    }
    ~Registered() {
        std::lock_guard<std::mutex> lock(registry().mutex);
        (registry().*map_).erase(key_);
    }
    Registered(const Registered&) = delete;
    Registered& operator=(const Registered&) = delete;

private:
    std::map<Key, Host_Instance*> Host_Registry::*map_;
    Key key_;
};

// Sets the calling instance (calling_instance()) of this thread while it lives.
class Calling_Scope {
public:
    explicit Calling_Scope(Host_Instance& instance);
    ~Calling_Scope();
    Calling_Scope(const Calling_Scope&) = delete;
    Calling_Scope& operator=(const Calling_Scope&) = delete;

private:
    Host_Instance* before_;
};

// The instance whose selector runs on this thread. Memory, SPBasic, the
// suites' acquisition and the time suite carry nothing that names an
// instance; the exporter calls them only from the thread its selector runs
// on (its frame workers encode and call nothing of the host), so they are
// the calls of that selector's instance. Outside any selector (a test
// calling a suite itself), the calls are the own instance's of the only host
// alive; of none when there are several.
Host_Instance* calling_instance();

// The instance an exporter id names; a call with an id that no instance
// holds is the calling instance's fault.
Host_Instance* instance_by_id(Sdk_Exporter_Id id);
