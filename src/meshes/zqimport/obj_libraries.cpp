#include "meshes/zqimport/obj_libraries.h"

#include <assimp/material.h>

#include <unordered_set>
#include <vector>

namespace {

bool line_end(char c) { return c == '\n' || c == '\r' || c == '\f' || c == '\0'; }
bool blank(char c) { return c == ' ' || c == '\t'; }

// The library names of the text after `mtllib`, added to `names` when new.
void add_names(std::string_view rest, const std::function<bool(const std::string&)>& names_a_file,
               std::vector<std::string>& names, std::unordered_set<std::string>& seen) {
    size_t from = 0;
    while (from < rest.size() && blank(rest[from])) ++from;
    size_t to = from;
    while (to < rest.size() && !line_end(rest[to])) ++to;  // a joined line may hold a line end
    while (to > from && blank(rest[to - 1])) --to;
    rest = rest.substr(from, to - from);
    auto add = [&](std::string_view name) {
        if (name.empty() || name.back() == '\\') return;
        std::string n(name);
        if (seen.insert(n).second) names.push_back(std::move(n));
    };
    bool has_blank = false;
    for (char c : rest) has_blank = has_blank || blank(c);
    if (!has_blank || names_a_file(std::string(rest))) {
        add(rest);
        return;
    }
    for (size_t at = 0; at < rest.size();) {
        while (at < rest.size() && blank(rest[at])) ++at;
        size_t end = at;
        while (end < rest.size() && !blank(rest[end])) ++end;
        add(rest.substr(at, end - at));
        at = end;
    }
}

}  // namespace

std::string_view without_byte_order_mark(std::string_view text) {
    return text.substr(0, kByteOrderMark.size()) == kByteOrderMark ? text.substr(kByteOrderMark.size()) : text;
}

bool split_obj_libraries(std::string_view obj, const std::function<bool(const std::string&)>& names_a_file,
                         ObjLibraries* out) {
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    std::string body;
    body.reserve(obj.size());
    std::string line;
    bool any = false;
    const size_t n = obj.size();
    for (size_t at = 0; at < n;) {
        // One line as the reader joins it: a backslash before a line end
        // passes over everything up to and including the next '\n', and the
        // character after that is taken whatever it is.
        const size_t start = at;
        line.clear();
        while (at < n) {
            if (obj[at] == '\\' && at + 1 < n && line_end(obj[at + 1])) {
                const size_t newline = obj.find('\n', at + 1);
                at = newline == std::string_view::npos ? n : newline + 1;
                if (at < n) line += obj[at++];
                continue;
            }
            if (line_end(obj[at])) break;
            line += obj[at++];
        }
        const bool library = line.compare(0, 6, "mtllib") == 0 &&
                             (line.size() == 6 || blank(line[6]) || line_end(line[6]));
        if (library) {
            any = true;
            add_names(std::string_view(line).substr(6), names_a_file, names, seen);
            // Its line ends stay, so that the lines after it stay as many
            // lines after the head as they were from the model's start.
            for (size_t k = start; k < at; ++k)
                if (line_end(obj[k])) body += obj[k];
        } else {
            body.append(obj.substr(start, at - start));
        }
        if (at < n) body += obj[at++];  // the line end
    }
    if (!any) return false;
    out->names = std::move(names);
    out->rest = std::move(body);
    return true;
}

std::string obj_libraries_first(const ObjLibraries& model, const std::string& default_material) {
    std::string served;
    size_t size = model.rest.size() + default_material.size() + 8;
    for (const std::string& name : model.names) size += name.size() + 8;
    served.reserve(size);
    for (const std::string& name : model.names) served.append("mtllib ").append(name).append("\n");
    served.append("usemtl ").append(default_material).append("\n");
    served.append(model.rest);
    return served;
}

std::string unused_default_name(const std::unordered_set<std::string>& defined) {
    std::string name = AI_DEFAULT_MATERIAL_NAME;
    for (unsigned k = 1; defined.count(name); ++k) name = AI_DEFAULT_MATERIAL_NAME "." + std::to_string(k);
    return name;
}
