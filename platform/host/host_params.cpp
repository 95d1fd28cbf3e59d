/*
 * Keeps an exporter's parameter tree as two flat lists, groups and parameters, in the order they
 * were added and tied together by identifier strings. Adding checks that the parent or group is
 * already there, so the tree is built from the top down. refusal() judges a value against the
 * declared range or list by way of compare() and is_zero(), and changes nothing. value_text()
 * prints values alike for refusals and for dump(). The store takes no lock of its own.
 */
#include "host_params.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "unicode_text.h"

void Host_Param_Store::clear() {
    groups_.clear();
    params_.clear();
    multi_groups_ = 0;
    params_version = 0;
}

// Returns the index of the new multi-group: 0 for the first, 1 for the second.
int32_t Host_Param_Store::add_multi_group() { return multi_groups_++; }

bool Host_Param_Store::add_group(const std::string& parent, const std::string& identifier,
                                 const std::u16string& name) {
    // A parent has to exist before its children, which also rules out cycles. Identifiers are
    // compared with other groups only, so a parameter may carry the same one.
    if (find_group(identifier) || (parent != SDK_TOP_PARAM_GROUP && !find_group(parent))) return false;
    groups_.push_back({identifier, parent, name});
    return true;
}

bool Host_Param_Store::add_param(const std::string& group, const Sdk_New_Param& param) {
    // The length is bounded by the field, so an identifier that fills it without a terminator is
    // still read correctly.
    std::string identifier(param.identifier, strnlen(param.identifier, sizeof param.identifier));
    if (find(identifier) || !find_group(group)) return false;
    Host_Param p;
    p.identifier = identifier;
    p.group = group;
    p.type = param.type;
    p.flags = param.flags;
    p.values = param.values;
    params_.push_back(std::move(p));
    return true;
}

// The pointer leads into the vector: a later add_param() or clear() can leave it dangling, so look
// it up again after either.
Host_Param* Host_Param_Store::find(const std::string& identifier) {
    for (auto& p : params_)
        if (p.identifier == identifier) return &p;
    return nullptr;
}

const Host_Param* Host_Param_Store::find(const std::string& identifier) const {
    // The cast is sound because the other overload modifies nothing.
    return const_cast<Host_Param_Store*>(this)->find(identifier);
}

Host_Param_Group* Host_Param_Store::find_group(const std::string& identifier) {
    for (auto& g : groups_)
        if (g.identifier == identifier) return &g;
    return nullptr;
}

// Parameters are tried first, so where a group shares the identifier, the parameter gets the name.
bool Host_Param_Store::set_name(const std::string& identifier, const std::u16string& name) {
    if (auto* p = find(identifier)) {
        p->name = name;
        return true;
    }
    if (auto* g = find_group(identifier)) {
        g->name = name;
        return true;
    }
    return false;
}

int64_t Host_Param_Store::int_value(const std::string& identifier) const {
    const Host_Param* p = find(identifier);
    // A caller cannot tell an absent parameter from one that holds 0.
    if (!p) return 0;
    return p->type == Sdk_Param_Ticks_Per_Frame ? p->values.value.ticks_value : p->values.value.int_value;
}

namespace {

std::string value_text(int32_t type, const Sdk_Param_Value& v) {
    char text[64];
    switch (type) {
    case Sdk_Param_Ticks_Per_Frame:
    case Sdk_Param_Ticks:
        snprintf(text, sizeof text, "%" PRId64, v.ticks_value);
        break;
    case Sdk_Param_Ratio:
        snprintf(text, sizeof text, "%d/%d", v.ratio_value.numerator, v.ratio_value.denominator);
        break;
    case Sdk_Param_Float:
        // Six significant digits are printed, so 29.97003 reads 29.97 and two close values can
        // look the same in a message.
        snprintf(text, sizeof text, "%g", v.float_value);
        break;
    default:
        snprintf(text, sizeof text, "%d", v.int_value);
    }
    return text;
}

bool has_range(int32_t type) {
    return type == Sdk_Param_Int || type == Sdk_Param_Float || type == Sdk_Param_Ticks_Per_Frame ||
           type == Sdk_Param_Ticks || type == Sdk_Param_Ratio;
}

// -1, 0 or 1 as a is below, equal to or above b; ratios compare as fractions
// (declared ones have positive denominators).
int compare(int32_t type, const Sdk_Param_Value& a, const Sdk_Param_Value& b) {
    auto order = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
    switch (type) {
    case Sdk_Param_Ticks_Per_Frame:
    case Sdk_Param_Ticks:
        return order(a.ticks_value, b.ticks_value);
    case Sdk_Param_Float:
        return order(a.float_value, b.float_value);
    case Sdk_Param_Ratio:
        // Cross-multiplied to avoid rounding: 30000/1001 against 30/1 compares 30000 with 30030
        // and gives -1. The products are taken in 64 bits, where two 32-bit factors cannot
        // overflow.
        return order(int64_t(a.ratio_value.numerator) * b.ratio_value.denominator,
                     int64_t(b.ratio_value.numerator) * a.ratio_value.denominator);
    default:
        return order(a.int_value, b.int_value);
    }
}

bool is_zero(int32_t type, const Sdk_Param_Value& v) {
    // Cross-multiplying with 0/0 gives 0 on both sides, so compare() would call every ratio equal
    // to it. Hence both parts are tested, and a bound of 0/1 counts as declared.
    if (type == Sdk_Param_Ratio) return v.ratio_value.numerator == 0 && v.ratio_value.denominator == 0;
    return compare(type, v, Sdk_Param_Value{}) == 0;
}

}  // namespace

// The checks run from the type to the range to the list, and the first that applies decides. Types
// that are neither a check box nor ranged are accepted unchecked.
std::string Host_Param_Store::refusal(const std::string& identifier, const Sdk_Param_Value& value) const {
    const Host_Param* p = find(identifier);
    if (!p) return "the exporter has no parameter " + identifier;
    const std::string who = p->name.empty() ? identifier : identifier + " \"" + to_utf8(p->name) + "\"";
    const std::string given = value_text(p->type, value);
    if (p->type == Sdk_Param_Bool) {
        if (value.int_value == 0 || value.int_value == 1) return "";
        return who + ": a check box holds 0 or 1, not " + given;
    }
    if (!has_range(p->type)) return "";
    // Must come before compare(), whose order holds only for positive denominators: 30/-1 against
    // a minimum of 1/1 would compare 30 with -1 and pass as above it.
    if (p->type == Sdk_Param_Ratio && value.ratio_value.denominator <= 0)
        return who + ": " + given + " is not a ratio with a positive denominator";
    const Sdk_Param_Value& min = p->values.min_value;
    const Sdk_Param_Value& max = p->values.max_value;
    // A range counts as declared when either bound is not zero, so 0 to 100 is one and 0 to 0 is
    // none. Both ends belong to the range.
    if (!is_zero(p->type, min) || !is_zero(p->type, max)) {
        if (compare(p->type, value, min) >= 0 && compare(p->type, value, max) <= 0) return "";
        return who + ": " + given + " is outside its range " + value_text(p->type, min) + " to " +
               value_text(p->type, max) + (p->type == Sdk_Param_Ticks_Per_Frame ? " ticks per frame" : "");
    }
    // With neither a range nor a list, any value is taken.
    if (p->constrained.empty()) return "";
    // The text of the choices grows during the search and is used only when none matches.
    std::string list;
    for (const auto& [choice, label] : p->constrained) {
        if (compare(p->type, value, choice) == 0) return "";
        list += (list.empty() ? "" : ", ") + value_text(p->type, choice) + " \"" + to_utf8(label) + "\"";
    }
    return who + ": " + given + " is not one of its values " + list;
}

std::string Host_Param_Store::dump() const {
    std::string out;
    out += "params version " + std::to_string(params_version) + ", multi-groups " +
           std::to_string(multi_groups_) + "\n";
    for (const auto& g : groups_) {
        out += "group " + g.identifier + " (in " + g.parent + ") \"" + to_utf8(g.name) + "\"\n";
        // Groups are printed flat, each naming its parent. Since add_param() demands an existing
        // group and group identifiers are unique, each parameter appears exactly once.
        for (const auto& p : params_) {
            if (p.group != g.identifier) continue;
            const auto& v = p.values;
            out += "  param " + p.identifier + " type " + std::to_string(p.type) + " flags " +
                   std::to_string(p.flags) + " \"" + to_utf8(p.name) + "\"\n";
            out += "    value " + value_text(p.type, v.value) + " min " + value_text(p.type, v.min_value) +
                   " max " + value_text(p.type, v.max_value) + " disabled " + std::to_string(v.disabled) +
                   " hidden " + std::to_string(v.hidden) + "\n";
            std::u16string s(v.string_value, utf16_length(v.string_value, SDK_TEXT_UNITS));
            if (!s.empty()) out += "    string \"" + to_utf8(s) + "\"\n";
            if (!p.description.empty()) out += "    description \"" + to_utf8(p.description) + "\"\n";
            for (const auto& [value, label] : p.constrained)
                out += "    choice " + value_text(p.type, value) + " \"" + to_utf8(label) + "\"\n";
        }
    }
    return out;
}
