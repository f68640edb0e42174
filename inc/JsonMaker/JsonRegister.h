#pragma once
// Declares a record's JSON member list and gives the record its two binding functions.
//
// This header is light on purpose: records all over the system include it, so it pulls in nothing
// but <string>, <vector> and RapidJSON's forward declarations. The generated functions are member
// templates, so their bodies (and the whole binding machinery) are compiled only in the translation
// units that actually convert a record; those include "JsonMaker/JsonMaker.h".
//
// Usage, inside the record:
//
//   struct stExample {
//       int id = 0;
//       std::string name;
//       std::vector<double> values;
//       JSONMAKER_MEMBERS(id, name, values)
//   };
//
// The member list is the field list itself: the JSON member names are the field names, in field
// order. A record that extends bound base records names them first, in parentheses; their fields are
// read and written before the record's own, each base from its own member list:
//
//   struct stChild : stBase1, stBase2 {
//       bool flag = false;
//       JSONMAKER_MEMBERS_BASES((stBase1, stBase2), flag)
//   };
//
// A record whose JSON names differ from its field names, or that keeps its member list as a named
// constant, gives the list text itself (one name per field, in field order):
//
//   struct stRenamed {
//       static constexpr char const* kJsonMembers = "for_localization, camera id";
//       bool forLocalization = false;
//       int cameraId = 0;
//       JSONMAKER_MEMBERS_LIST(kJsonMembers, forLocalization, cameraId)
//   };
//
// These macros give the record
//   bool RegisterJsonToObject(JsonMaker::JsonHandlerPrivate& handler, rapidjson::Value& value,
//                             std::vector<std::string>& names);
//   bool RegisterObjectToJson(JsonMaker::JsonHandlerPrivate& handler, rapidjson::Value& value,
//                             rapidjson::MemoryPoolAllocator<>& allocator,
//                             std::vector<std::string>& names) const;
// (as member templates with a defaulted switch, called like plain functions). `names` receives the
// declared names after the entries the caller put there already, so a caller can rename the first
// fields; see JsonHandlerPrivate.h for every reading and writing rule.
//
// The record must be a class at namespace or class scope (member templates are not allowed in
// classes local to a function).
//
// A record may also write the two functions by hand (same signatures, const optional on the
// writer); the binding treats every type that has them as a record. A hand-written pair that wants
// the generated behaviour plus a step of its own calls
// JsonMaker::detail::Binder<Switch>::Read / ::Write exactly as the macro below does; that call is
// kept stable.

#include <rapidjson/fwd.h>

#include <string>
#include <vector>

namespace JsonMaker {

class JsonHandlerPrivate;

// The allocator of the documents the binding writes into (rapidjson::Document's allocator).
using JsonAllocator = rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>;

namespace detail {

// The bound base records of a record, in declaration order.
template <typename... Bases>
struct BaseList {};

// Bridge between the generated member functions and the binding; defined in JsonHandlerPrivate.h.
// The int parameter only makes the calls dependent, so that nothing is compiled before use.
template <int Switch>
struct Binder;

}  // namespace detail
}  // namespace JsonMaker

#define JSONMAKER_DETAIL_UNPAREN(...) __VA_ARGS__

#define JSONMAKER_DETAIL_FUNCTIONS(bases, list, ...)                                               \
    template <int JsonMakerSwitch_ = 0>                                                            \
    bool RegisterJsonToObject(::JsonMaker::JsonHandlerPrivate& jsonmaker_handler_,                 \
                              ::rapidjson::Value& jsonmaker_value_,                                \
                              std::vector<std::string>& jsonmaker_names_) {                        \
        return ::JsonMaker::detail::Binder<JsonMakerSwitch_>::Read(                                \
            jsonmaker_handler_, jsonmaker_value_, jsonmaker_names_, list,                          \
            ::JsonMaker::detail::BaseList<JSONMAKER_DETAIL_UNPAREN bases>{}, *this, __VA_ARGS__);  \
    }                                                                                              \
    template <int JsonMakerSwitch_ = 0>                                                            \
    bool RegisterObjectToJson(::JsonMaker::JsonHandlerPrivate& jsonmaker_handler_,                 \
                              ::rapidjson::Value& jsonmaker_value_,                                \
                              ::JsonMaker::JsonAllocator& jsonmaker_allocator_,                    \
                              std::vector<std::string>& jsonmaker_names_) const {                  \
        return ::JsonMaker::detail::Binder<JsonMakerSwitch_>::Write(                               \
            jsonmaker_handler_, jsonmaker_value_, jsonmaker_allocator_, jsonmaker_names_, list,    \
            ::JsonMaker::detail::BaseList<JSONMAKER_DETAIL_UNPAREN bases>{}, *this, __VA_ARGS__);  \
    }

// The record's bound fields, in member-list order; their names are the JSON member names.
#define JSONMAKER_MEMBERS(...) JSONMAKER_DETAIL_FUNCTIONS((), #__VA_ARGS__, __VA_ARGS__)

// As JSONMAKER_MEMBERS, for a record that extends bound base records: `bases` is the parenthesised
// list of base types, e.g. (algo::point<T>) or (orientedpoint<double, double>, RobotSpeed).
#define JSONMAKER_MEMBERS_BASES(bases, ...) JSONMAKER_DETAIL_FUNCTIONS(bases, #__VA_ARGS__, __VA_ARGS__)

// As JSONMAKER_MEMBERS with the member list given as its own text (a string literal or a
// `static constexpr char const*` of the record): the list must hold one name per field, in field
// order. For records whose JSON names differ from their field names, or that keep the list as a
// named constant.
#define JSONMAKER_MEMBERS_LIST(list, ...) JSONMAKER_DETAIL_FUNCTIONS((), list, __VA_ARGS__)

// JSONMAKER_MEMBERS_LIST for a record that extends bound base records (see JSONMAKER_MEMBERS_BASES).
#define JSONMAKER_MEMBERS_LIST_BASES(bases, list, ...) JSONMAKER_DETAIL_FUNCTIONS(bases, list, __VA_ARGS__)
