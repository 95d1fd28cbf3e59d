/*
 * Sends selectors to the plug-in's entry point for one instance and gathers its errors.
 * Construction enters the instance in the process's registry under its exporter id; begin() fills
 * the record that end() sends again, and generate_params() rebuilds the parameters that
 * change_param() then alters. check_balance() turns blocks and suites still held into errors. The
 * registry's mutex guards the blocks, the instance's own mutex the suites and errors.
 */
#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "host_routing.h"
#include "stand_in_host.h"

// The id is drawn before the body locks the registry, because next_number() takes the same mutex,
// which is not recursive.
Host_Instance::Host_Instance(Stand_In_Host& host)
    : host_(host), exporter_id_(next_number(&Host_Registry::last_exporter_id)) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().instances[exporter_id_] = this;
}

Host_Instance::~Host_Instance() {
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().instances.erase(exporter_id_);
    // Blocks still held keep their entries but lose their instance, so none points at a destroyed
    // object.
    for (auto& [block, owner] : registry().blocks)
        if (owner.instance == this) owner.instance = nullptr;
}

int32_t Host_Instance::call(int32_t selector, void* record) {
    host_.load();
    // While the selector runs, suite calls that carry no id find this instance through the scope.
    const Calling_Scope calling(*this);
    return host_.entry_(selector, &host_.standard_params_, record, nullptr);
}

int32_t Host_Instance::begin() {
    if (began_) throw std::logic_error("an instance begins once");
    // Set before the call, so a begin that failed cannot be repeated either.
    began_ = true;
    record_ = {};
    record_.exporter_id = exporter_id_;
    record_.file_type = host_.startup_record().file_type;
    begin_result_ = call(Sdk_Sel_Begin_Instance, &record_);
    return begin_result_;
}

int32_t Host_Instance::end() {
    int32_t result = call(Sdk_Sel_End_Instance, &record_);
    record_.private_data = nullptr;
    ended_ = true;
    return result;
}

int32_t Host_Instance::generate_params() {
    int32_t selector;
    return generate_params(selector);
}

// Stops at the first non-zero result and leaves in selector the one that returned it.
int32_t Host_Instance::generate_params(int32_t& selector) {
    params_.clear();
    Sdk_Generate_Params_Record record{exporter_id(), private_data()};
    selector = Sdk_Sel_Generate_Default_Params;
    int32_t result = call(selector, &record);
    if (result != 0) return result;
    selector = Sdk_Sel_Post_Process_Params;
    result = call(selector, &record);
    if (result != 0) return result;
    Sdk_Param_Changed_Record changed{};
    changed.exporter_id = exporter_id();
    changed.private_data = private_data();
    selector = Sdk_Sel_Validate_Param_Changed;
    return call(selector, &changed);
}

int32_t Host_Instance::change_param(const Param_Change& change) {
    Host_Param* p = params_.find(change.identifier);
    if (!p) throw Param_Refused(change.identifier, "the exporter has no parameter " + change.identifier);
    if (!host_.config_.unchecked_params) {
        std::string why = params_.refusal(change.identifier, change.value);
        if (!why.empty()) throw Param_Refused(change.identifier, why);
    }
    // Stored before the selector runs, and kept even when the plug-in answers with an error.
    p->values.value = change.value;
    Sdk_Param_Changed_Record record{};
    record.exporter_id = exporter_id();
    record.private_data = private_data();
    snprintf(record.changed_identifier, sizeof record.changed_identifier, "%s", change.identifier.c_str());
    return call(Sdk_Sel_Validate_Param_Changed, &record);
}

size_t Host_Instance::outstanding_blocks() const {
    std::lock_guard<std::mutex> lock(registry().mutex);
    return size_t(std::count_if(registry().blocks.begin(), registry().blocks.end(),
                                [this](const auto& block) { return block.second.instance == this; }));
}

std::map<std::string, int> Host_Instance::outstanding_suites() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return acquired_;
}

std::vector<std::string> Host_Instance::errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

void Host_Instance::check_balance() {
    if (size_t n = outstanding_blocks()) note_error(std::to_string(n) + " Memory Manager block(s) never freed");
    // The loop runs over a copy, since note_error() locks the mutex that guards the original.
    for (const auto& [suite, count] : outstanding_suites()) note_error("suite never released: " + suite);
}

void Host_Instance::note_error(std::string message) {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(std::move(message));
}
