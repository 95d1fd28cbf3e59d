// The host's store of export parameters: the groups and parameters an
// exporter declares, their values, names, descriptions and constrained value
// lists, as the Export Param suite builds and reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "export_sdk.h"

struct Host_Param {
    std::string identifier;
    std::string group;
    int32_t type = 0;
    int32_t flags = 0;
    Sdk_Param_Values values{};
    std::u16string name;
    std::u16string description;
    std::vector<std::pair<Sdk_Param_Value, std::u16string>> constrained;
};

struct Host_Param_Group {
    std::string identifier;
    std::string parent;
    std::u16string name;
};

class Host_Param_Store {
public:
    void clear();
    int32_t add_multi_group();
    bool add_group(const std::string& parent, const std::string& identifier, const std::u16string& name);
    bool add_param(const std::string& group, const Sdk_New_Param& param);
    Host_Param* find(const std::string& identifier);
    const Host_Param* find(const std::string& identifier) const;
    Host_Param_Group* find_group(const std::string& identifier);
    bool set_name(const std::string& identifier, const std::u16string& name);

    const std::vector<Host_Param>& params() const { return params_; }
    const std::vector<Host_Param_Group>& groups() const { return groups_; }
    int32_t multi_group_count() const { return multi_groups_; }
    int32_t params_version = 0;

    // The value of an integer, bool or ticks parameter (0 when absent).
    int64_t int_value(const std::string& identifier) const;

    // Why the export dialog would not take this value for the parameter, or
    // an empty text when it would: a check box holds 0 or 1, a parameter with
    // a declared range stays inside it (its list, if any, only offers
    // choices), and one with a list but no range takes one of the list's
    // values.
    std::string refusal(const std::string& identifier, const Sdk_Param_Value& value) const;

    // A text dump of the whole tree (groups in creation order with their
    // parameters), for reading and for golden comparisons.
    std::string dump() const;

private:
    std::vector<Host_Param_Group> groups_;
    std::vector<Host_Param> params_;
    int32_t multi_groups_ = 0;
};
