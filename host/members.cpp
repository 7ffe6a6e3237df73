// Host code's calls of registered members by declaration, and their marshalling: each argument
// goes as its declared parameter type passes it, each result is read as its declared type
// answers it (host/invoke.h makes the call), and a property is read or written through its
// accessors or as a direct field.
//
// Sections: marshalling; calls, gets and sets.
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host_internal.h"
#include "host/invoke.h"

namespace host {

// ---- Marshalling --------------------------------------------------------------------------
namespace {

// The argument as the declared parameter type passes it.
detail::Arg argumentFor(const std::string& type, const Value& v) {
  if (type == "double") return detail::Arg::ofDouble(v.asDouble());
  if (type == "integer") return detail::Arg::of(v.asInteger());
  if (type == "boolean") return detail::Arg::of(v.asBoolean() ? 1 : 0);
  if (type == "string") return detail::Arg::of(reinterpret_cast<intptr_t>(v.string.get()));
  return detail::Arg::of(reinterpret_cast<intptr_t>(v.object ? v.object.get() : v.lentObject));
}

detail::ResultKind resultKindFor(const std::string& type) {
  if (type.empty()) return detail::ResultKind::Void;
  if (type == "double") return detail::ResultKind::Double;
  if (type == "integer") return detail::ResultKind::Integer;
  if (type == "boolean") return detail::ResultKind::Boolean;
  return detail::ResultKind::Word;
}

// The result of the declared type as a Value; a string or object result carries one
// reference, which the Value adopts.
Value valueFor(Host::Impl& impl, const std::string& type, const detail::Result& r,
               const std::string& member) {
  if (type.empty()) return {};
  if (type == "double") return Value(r.number);
  if (type == "integer") return Value(static_cast<int>(r.word));
  if (type == "boolean") return Value(r.word != 0);
  if (r.word == 0) return {};
  if (type == "string") {
    auto* s = reinterpret_cast<StringRecord*>(r.word);
    if (!impl.liveString(s)) {
      impl.problem(member + " answered an unknown string " + describe(s));
      return {};
    }
    return Value(StringRef::adopt(s));
  }
  auto* o = reinterpret_cast<ObjectRecord*>(r.word);
  if (!impl.liveObject(o)) {
    impl.problem(member + " answered an unknown object " + describe(o));
    return {};
  }
  return Value(ObjectRef::adopt(o));
}

}  // namespace

// ---- Calls, gets and sets -----------------------------------------------------------------
Value Host::call(const ObjectRef& self, const std::string& member, std::vector<Value> args) {
  ObjectRecord* o = need(*impl_, self, "call");
  const MethodInfo* m = impl_->findMethod(o, member, args.size());
  if (!m)
    throw std::invalid_argument("call: no member " + member + " taking " +
                                std::to_string(args.size()) + " arguments");
  if (args.size() != m->parameterTypes.size())
    throw std::invalid_argument("call: " + m->declaration + " takes " +
                                std::to_string(m->parameterTypes.size()) + " arguments");
  std::vector<detail::Arg> list{detail::Arg::of(reinterpret_cast<intptr_t>(o))};
  for (size_t i = 0; i < args.size(); ++i)
    list.push_back(argumentFor(m->parameterTypes[i], args[i]));
  ObjectRef keep = self;  // the object stays alive for the call, as in the host
  detail::Result r = detail::invoke(m->function, resultKindFor(m->resultType), list);
  return valueFor(*impl_, m->resultType, r, m->declaration);
}

Value Host::get(const ObjectRef& self, const std::string& property) {
  ObjectRecord* o = need(*impl_, self, "get");
  int declaring = -1;
  const PropertyInfo* p = impl_->findProperty(o, property, &declaring);
  if (!p) throw std::invalid_argument("get: no property " + property);
  std::string type = lowerCase(p->type);
  if (p->form == AccessorForm::Direct) {
    char* field = reinterpret_cast<char*>(o) + impl_->classes[declaring].dataOffset + p->param;
    if (type == "boolean") return Value(*reinterpret_cast<uint8_t*>(field) != 0);
    if (type == "integer") return Value(static_cast<int>(*reinterpret_cast<int32_t*>(field)));
    if (type == "double") return Value(*reinterpret_cast<double*>(field));
    return Value(ObjectRef::share(*reinterpret_cast<ObjectRecord**>(field)));
  }
  detail::Result r =
      detail::invoke(p->getter, resultKindFor(type),
                     {detail::Arg::of(reinterpret_cast<intptr_t>(o)), detail::Arg::of(p->param)});
  return valueFor(*impl_, type, r, "getter of " + p->name);
}

void Host::set(const ObjectRef& self, const std::string& property, Value value) {
  ObjectRecord* o = need(*impl_, self, "set");
  int declaring = -1;
  const PropertyInfo* p = impl_->findProperty(o, property, &declaring);
  if (!p) throw std::invalid_argument("set: no property " + property);
  if (p->readOnly) throw std::invalid_argument("set: " + property + " is read only");
  std::string type = lowerCase(p->type);
  if (p->form == AccessorForm::Direct) {
    char* field = reinterpret_cast<char*>(o) + impl_->classes[declaring].dataOffset + p->param;
    if (type == "boolean") {
      *reinterpret_cast<uint8_t*>(field) = value.asBoolean() ? 1 : 0;
    } else if (type == "integer") {
      *reinterpret_cast<int32_t*>(field) = value.asInteger();
    } else if (type == "double") {
      *reinterpret_cast<double*>(field) = value.asDouble();
    } else {
      ObjectRecord* item = value.object.get();
      ObjectRecord* old = *reinterpret_cast<ObjectRecord**>(field);
      if (item) impl_->lock(item, "set");
      *reinterpret_cast<ObjectRecord**>(field) = item;
      if (old) impl_->unlock(old, "set");
    }
    return;
  }
  detail::invoke(p->setter, detail::ResultKind::Void,
                 {detail::Arg::of(reinterpret_cast<intptr_t>(o)), detail::Arg::of(p->param),
                  argumentFor(type, value)});
}

}  // namespace host
