// Host code's calls of registered members by declaration, and their marshalling: each argument
// goes as its declared parameter type passes it, each result is read as its declared type
// answers it, by the type's row (host/types.h; host/invoke.h makes the call), and a property is
// read or written through its accessors or as a direct field.
//
// Sections: marshalling; calls, gets and sets.
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host_internal.h"
#include "host/invoke.h"
#include "host/types.h"

namespace host {

// ---- Marshalling --------------------------------------------------------------------------
namespace {

detail::ResultKind resultKindFor(const std::string& type) {
  return type.empty() ? detail::ResultKind::Void : detail::hostType(type).result;
}

// The result of the declared type as a Value; a string or object result carries one
// reference, which the Value adopts.
Value valueFor(Host::Impl& impl, const std::string& type, const detail::Result& r,
               const std::string& member) {
  if (type.empty()) return {};
  const detail::HostType& t = detail::hostType(type);
  if (t.result == detail::ResultKind::Boolean && (r.word & ~intptr_t{1}) != 0)
    impl.problem(member + " answered a Boolean with " + describe(reinterpret_cast<void*>(r.word)) +
                 " in EAX, not 0 or 1");
  if (t.reference == detail::Reference::None) return t.answer(r);
  if (r.word == 0) return {};
  if (t.reference == detail::Reference::String) {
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
    detail::hostType(m->parameterTypes[i]).argument(args[i], list);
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
    const detail::HostType& t = detail::hostType(type);
    if (t.reference == detail::Reference::None) return t.read(field);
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
    const detail::HostType& t = detail::hostType(type);
    if (t.reference == detail::Reference::None) {
      t.write(field, value);
    } else {
      ObjectRecord* item = value.object.get();
      ObjectRecord* old = *reinterpret_cast<ObjectRecord**>(field);
      if (item) impl_->lock(item, "set");
      *reinterpret_cast<ObjectRecord**>(field) = item;
      if (old) impl_->unlock(old, "set");
    }
    return;
  }
  std::vector<detail::Arg> list{detail::Arg::of(reinterpret_cast<intptr_t>(o)),
                                detail::Arg::of(p->param)};
  detail::hostType(type).argument(value, list);
  detail::invoke(p->setter, detail::ResultKind::Void, list);
}

}  // namespace host
