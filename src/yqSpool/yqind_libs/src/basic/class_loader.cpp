// The class registry and the start-up order of the library's process-wide objects.
#include "basic/class_loader.h"

#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <utility>

#include "basic/logger.h"

namespace yqind_libs {

namespace {

using ClassEntry = std::pair<std::string, std::function<void*()>>;
using ClassMap = std::unordered_map<std::string, std::unordered_map<std::string, ClassEntry>>;

// Built with priority 102, before every ordinary static object, so registrars of plug-ins linked into
// the same image find it constructed.
ClassMap s_mapClasses __attribute__((init_priority(102)));

}  // namespace

void class_loader::regClass(std::string base_name, std::string custom_name, std::string class_name,
                            std::function<void*()> creator)
{
    ClassEntry entry(std::move(class_name), std::move(creator));
    auto base = s_mapClasses.find(base_name);
    if (base == s_mapClasses.end()) {
        s_mapClasses[base_name].emplace(custom_name, std::move(entry));
        return;
    }
    if (base->second.count(custom_name) != 0) {
        coutColor("regClass()>>> custom_name already exist !, custom_name " + custom_name, kRed);
        std::fflush(stdout);
        std::abort();
    }
    base->second.emplace(custom_name, std::move(entry));
}

void* class_loader::createClassObj(const std::string& base_name, const std::string& custom_name)
{
    auto const base = s_mapClasses.find(base_name);
    if (base == s_mapClasses.end())
        return nullptr;
    auto const it = base->second.find(custom_name);
    if (it == base->second.end())
        return nullptr;
    return it->second.second();
}

}  // namespace yqind_libs
