#include "stand_in_host.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "host_routing.h"
#include "host_suites.h"

#ifndef ORVEL_PLUGIN_PATH
#define ORVEL_PLUGIN_PATH ""
#endif

std::string default_plugin_path() { return ORVEL_PLUGIN_PATH; }

std::string selector_name(int32_t selector) {
    switch (selector) {
    case Sdk_Sel_Startup: return "Startup";
    case Sdk_Sel_Shutdown: return "Shutdown";
    case Sdk_Sel_Begin_Instance: return "BeginInstance";
    case Sdk_Sel_Generate_Default_Params: return "GenerateDefaultParams";
    case Sdk_Sel_Post_Process_Params: return "PostProcessParams";
    case Sdk_Sel_Validate_Param_Changed: return "ValidateParamChanged";
    case Sdk_Sel_Get_Param_Summary: return "GetParamSummary";
    case Sdk_Sel_Param_Button: return "ParamButton";
    case Sdk_Sel_End_Instance: return "EndInstance";
    case Sdk_Sel_Export: return "Export";
    case Sdk_Sel_Query_File_Extension: return "QueryFileExtension";
    case Sdk_Sel_Query_Audio_Formats: return "QueryAudioFormats";
    case Sdk_Sel_Query_Export_File_List: return "QueryExportFileList";
    case Sdk_Sel_Query_Output_Settings: return "QueryOutputSettings";
    case Sdk_Sel_Validate_Output_Settings: return "ValidateOutputSettings";
    default: return "selector " + std::to_string(selector);
    }
}

std::string refusal_text(const Selector_Refusal& refusal) {
    const char* meaning = refusal.result == Sdk_Result_Internal_Error ? ": internal error"
                        : refusal.result == Sdk_Result_Memory_Error   ? ": out of memory"
                        : refusal.result == Sdk_Result_Unsupported    ? ": unsupported"
                                                                      : "";
    return "the plug-in refused " + selector_name(refusal.selector) + " (result " + std::to_string(refusal.result) +
           meaning + ")";
}

namespace {

Host_Config with_plugin_path(Host_Config config) {
    if (config.plugin_path.empty()) config.plugin_path = default_plugin_path();
    return config;
}

}  // namespace

Stand_In_Host::Stand_In_Host(Host_Config config)
    : config_(with_plugin_path(std::move(config))), own_(std::make_unique<Host_Instance>(*this)) {
    standard_params_.interface_version = 7;
    standard_params_.get_sp_basic_suite = host_sp_basic_suite;
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().hosts.insert(this);
}

Stand_In_Host::~Stand_In_Host() {
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        registry().hosts.erase(this);
    }
    unload();
    own_.reset();
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto& blocks = registry().blocks;
    for (auto it = blocks.begin(); it != blocks.end();) {
        if (it->second.host != this) {
            ++it;
            continue;
        }
        free(it->first);
        it = blocks.erase(it);
    }
}

void Stand_In_Host::load() {
    std::lock_guard<std::mutex> lock(load_mutex_);
    if (library_) return;
    library_ = dlopen(config_.plugin_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) throw std::runtime_error(std::string("cannot load the exporter plug-in: ") + dlerror());
    entry_ = reinterpret_cast<Sdk_Export_Entry>(dlsym(library_, SDK_EXPORT_ENTRY_NAME));
    if (!entry_) {
        dlclose(library_);
        library_ = nullptr;
        throw std::runtime_error("the plug-in " + config_.plugin_path + " exports no " SDK_EXPORT_ENTRY_NAME);
    }
    const Calling_Scope calling(*own_);
    startup_result_ = entry_(Sdk_Sel_Startup, &standard_params_, &startup_record_, nullptr);
}

std::optional<Selector_Refusal> Stand_In_Host::unload() {
    std::lock_guard<std::mutex> lock(load_mutex_);
    if (!library_) return std::nullopt;
    // The plug-in is unloaded whatever Shutdown answers.
    int32_t result = 0;
    if (startup_result_ == 0) {
        const Calling_Scope calling(*own_);
        result = entry_(Sdk_Sel_Shutdown, &standard_params_, nullptr, nullptr);
    }
    dlclose(library_);
    library_ = nullptr;
    entry_ = nullptr;
    if (result == 0 || result == Sdk_Result_Unsupported) return std::nullopt;
    return Selector_Refusal{Sdk_Sel_Shutdown, result};
}

int32_t Stand_In_Host::startup_result() {
    load();
    return startup_result_;
}

const Sdk_Startup_Record& Stand_In_Host::startup_record() {
    load();
    return startup_record_;
}

int32_t Stand_In_Host::call(int32_t selector, void* record) { return own_->call(selector, record); }

Host_Instance& Stand_In_Host::fresh_own_instance() {
    if (!own_->began_) return *own_;
    if (own_->live()) throw std::logic_error("the host's own instance has begun and not ended");
    own_ = std::make_unique<Host_Instance>(*this);
    return *own_;
}

int32_t Stand_In_Host::begin_instance() { return fresh_own_instance().begin(); }

void Stand_In_Host::hold_until_cancelled(Host_Instance& instance, const std::string& where) {
    if (!config_.cancel) {
        instance.note_error("asked to hold at " + where + " without a cancel flag to wait for");
        return;
    }
    FILE* out = config_.progress_stream ? config_.progress_stream : stderr;
    fprintf(out, "holding before %s until the export is cancelled\n", where.c_str());
    fflush(out);
    config_.cancel->wait();
}
