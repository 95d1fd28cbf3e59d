// The exporter's selector handlers, each answering one request of the host.
#pragma once

#include <cstdint>

#include "export_sdk.h"
#include "exporter_instance.h"

// Every selector, routed to its handler; nothing is thrown out of it.
int32_t exporter_dispatch(int32_t selector, Sdk_Standard_Params* standard_params, void* record);

int32_t exporter_startup(Sdk_Startup_Record* record);
int32_t begin_instance(Sdk_Standard_Params* standard_params, Sdk_Instance_Record* record);
int32_t end_instance(Sdk_Standard_Params* standard_params, Sdk_Instance_Record* record);
int32_t generate_default_params(Sdk_Standard_Params* standard_params, Sdk_Generate_Params_Record* record);
int32_t post_process_params(Sdk_Standard_Params* standard_params, Sdk_Generate_Params_Record* record);
int32_t validate_param_changed(Sdk_Standard_Params* standard_params, Sdk_Param_Changed_Record* record);
int32_t get_param_summary(Sdk_Standard_Params* standard_params, Sdk_Summary_Record* record);
int32_t export_movie(Sdk_Export_Record* record);
int32_t query_file_extension(Sdk_File_Extension_Record* record);
int32_t query_output_settings(Sdk_Output_Settings_Record* record);
int32_t validate_output_settings();

// Library operations of the entry that nothing calls: two answer the
// constant 4 and one does nothing.
int32_t exporter_answer_four_first();
int32_t exporter_answer_four_second();
void exporter_do_nothing();

// The instance behind a record from selector 3 on (null when none).
template <class Record>
Exporter_Instance* instance_of(const Record* record) {
    return record ? static_cast<Exporter_Instance*>(record->private_data) : nullptr;
}

// Reads one parameter of multi-group index 0 into values; the status is the host's.
Sdk_Status get_param(const Exporter_Instance& instance, Sdk_Exporter_Id id, const char* identifier,
                     Sdk_Param_Values& values, int32_t multi_group_index = 0);
