// The class registry: what the host checks in every definition it is handed, how it reads the
// property and method tables (three-field method records below 5.9), the class data offset it
// writes into the system field, declarations parsed into name, parameter and result types, and
// the lookup of members for host code.
//
// Sections: names; declarations; registration; lookup.
#include <cctype>
#include <set>

#include "host/host_internal.h"
#include "host/types.h"

#if defined(__SANITIZE_ADDRESS__)
#define QVK_HOST_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The test is nested because a preprocessor without __has_feature could not parse the call, even
// behind a defined() on the same line.
#define QVK_HOST_LSAN 1
#endif
#endif
#ifdef QVK_HOST_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace host {

// ---- Names --------------------------------------------------------------------------------
bool sameName(std::string_view a, std::string_view b) {
  // Equal lengths are settled first, so the loop can index b with a's positions.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Works byte by byte, so the result has the length of s and a position found in it also holds in
// the original text; splitAs and parseDeclaration cut by such positions. The cast to unsigned char
// is needed because tolower is undefined for negative char values.
std::string lowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

namespace {

constexpr double kFourFieldVersion = 5.9;
// Matches the widest type widthOf knows, the 8-byte double.
constexpr intptr_t kDataAlignment = 8;

bool isIdentifier(std::string_view s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Splits "x as type" into x and the type (lower case); false without an "as".
bool splitAs(std::string_view text, std::string_view& before, std::string& type) {
  std::string low = lowerCase(text);
  // The last " as " counts, with plain spaces around it. "x as Integer" is cut at 1, and the type
  // starts at 1 + 4 = 5. An earlier " as " stays in `before`, where the caller's identifier check
  // rejects it.
  size_t at = low.rfind(" as ");
  if (at == std::string::npos) return false;
  before = trim(text.substr(0, at));
  type = lowerCase(trim(text.substr(at + 4)));
  return isIdentifier(type);
}

// ---- Declarations -------------------------------------------------------------------------
// "Name", "Name as Type", "Name(a as T, b as U)" or "Name(a as T) as R": name, parameter types
// and result type into m. False when the text has another shape.
bool parseDeclaration(std::string_view text, MethodInfo& m) {
  // m is filled as the text is read, so after a false return it may hold some parameter types and
  // no name. registerDefinition records the problem and still keeps such a method.
  text = trim(text);
  size_t open = text.find('(');
  std::string_view head = text;
  std::string_view tail;
  if (open != std::string_view::npos) {
    size_t close = text.find(')', open);
    if (close == std::string_view::npos) return false;
    head = trim(text.substr(0, open));
    std::string_view params = text.substr(open + 1, close - open - 1);
    tail = trim(text.substr(close + 1));
    // "Name()" passes with no parameter types; blanks between the parentheses change nothing.
    if (!trim(params).empty()) {
      for (;;) {
        size_t comma = params.find(',');
        // Without a further comma, substr(0, npos) takes the whole rest, which is the last
        // parameter. A trailing comma leaves an empty piece, which splitAs refuses.
        std::string_view one = trim(params.substr(0, comma));
        std::string_view name;
        std::string type;
        if (!splitAs(one, name, type)) return false;
        std::string lowName = lowerCase(name);
        // Both prefixes are six characters with their space. They are dropped from the name and
        // not recorded, so parameterTypes does not tell byref from byval.
        if (lowName.rfind("byref ", 0) == 0 || lowName.rfind("byval ", 0) == 0)
          name = trim(name.substr(6));
        if (!isIdentifier(name)) return false;
        m.parameterTypes.push_back(type);
        if (comma == std::string_view::npos) break;
        params.remove_prefix(comma + 1);
      }
    }
    if (!tail.empty()) {
      std::string low = lowerCase(tail);
      if (low.rfind("as ", 0) != 0) return false;
      m.resultType = lowerCase(trim(tail.substr(3)));
      if (!isIdentifier(m.resultType)) return false;
    }
  } else {
    std::string_view name;
    std::string type;
    // When this fails, head is still the whole text: a bare "Name" passes the identifier check at
    // the end, while something like "Name as 9x" fails it because of its spaces.
    if (splitAs(text, name, type)) {
      head = name;
      m.resultType = type;
    }
  }
  m.name = std::string(head);
  return isIdentifier(head);
}

// The bytes of a property's field of the type; 0 for a type no property may have.
intptr_t widthOf(const std::string& lowType) { return detail::hostType(lowType).fieldWidth; }

}  // namespace

// ---- Registration -------------------------------------------------------------------------
int Host::Impl::findClassIndex(std::string_view name) const {
  if (name.empty()) return -1;
  // Plain classes are searched first and extensions second, so a class wins over an extension of
  // the same name whatever the order of registration.
  for (int pass = 0; pass < 2; ++pass)
    for (size_t i = 0; i < classes.size(); ++i)
      if (classes[i].extension == (pass == 1) && sameName(classes[i].name, name))
        return static_cast<int>(i);
  return -1;
}

int Host::Impl::superOf(int classIndex) const {
  const std::string& super = classes[classIndex].superName;
  if (super.empty()) return -1;
  // Only earlier entries are searched, which suffices because a superclass must be registered
  // before its subclass. Each step up thus lowers the index, so a walk up the chain always ends.
  for (size_t i = 0; i < static_cast<size_t>(classIndex); ++i)
    if (!classes[i].extension && sameName(classes[i].name, super)) return static_cast<int>(i);
  return -1;
}

intptr_t Host::Impl::dataEnd(int classIndex) const {
  return classes[classIndex].dataOffset + classes[classIndex].dataSize;
}

// Checks a definition, reads its tables, writes the class data offset (classes only) and keeps
// it. Every fault found is recorded as a problem; a definition with a fault that would make
// its tables unreadable is not kept.
void Host::Impl::registerDefinition(wire::ClassDefinition* d, bool extension) {
  const char* entry = extension ? "PluginRegisterClassExtension" : "PluginRegisterClass";
  if (!d) return problem(std::string(entry) + " with a null definition");
  std::string where = std::string(entry) + " " + (d->name ? d->name : "(no name)") + ": ";
  ClassInfo info;
  info.extension = extension;
  if (!readHeader(d, where, info)) return;
  readProperties(d, where, info);
  readMethods(d, where, info);

  // The class data offset: the object header, then the superclass's data, then this class's.
  if (!extension) {
    int super = findClassIndex(info.superName);
    intptr_t start = super >= 0 ? dataEnd(super) : static_cast<intptr_t>(kHeaderBytes);
    info.dataOffset = (start + kDataAlignment - 1) / kDataAlignment * kDataAlignment;
    d->systemField = info.dataOffset;
  }
  classes.push_back(std::move(info));
}

// The definition's own fields; false when its tables cannot be read or it cannot be kept.
bool Host::Impl::readHeader(const wire::ClassDefinition* d, const std::string& where,
                            ClassInfo& info) {
  info.version = d->version;
  info.flags = d->flags;
  info.dataSize = d->dataSize;
  if (!d->name || !isIdentifier(d->name)) return problem(where + "no class name"), false;
  info.name = d->name;
  if (d->version != wire::kDefinitionVersion)
    problem(where + "version " + std::to_string(d->version) + ", not 8");
  if (d->flags != wire::kDefinitionFlags)
    problem(where + "flags " + std::to_string(d->flags) + ", not 4");
  if (d->events || d->eventCount || d->eventInstances || d->eventInstanceCount || d->interfaces ||
      d->bindings || d->bindingCount || d->constants || d->constantCount)
    problem(where + "event, interface, binding or constant fields are not empty");
  if (d->dataSize < 0) return problem(where + "negative data size"), false;
  if (d->propertyCount < 0 || (d->propertyCount > 0 && !d->properties))
    return problem(where + "property count and table disagree"), false;
  if (d->methodCount < 0 || (d->methodCount > 0 && !d->methods))
    return problem(where + "method count and table disagree"), false;
  if (d->systemField != 0) problem(where + "system field is not 0 before registration");
  if (!readLineage(d, where, info)) return false;
  info.constructor = d->constructor;
  info.destructor = d->destructor;
  info.hasConstructor = d->constructor != nullptr;
  info.hasDestructor = d->destructor != nullptr;
  return true;
}

// What an extension extends, or a class's superclass; false when it cannot be kept.
bool Host::Impl::readLineage(const wire::ClassDefinition* d, const std::string& where,
                             ClassInfo& info) {
  if (info.extension) {
    if (!sameName(info.name, "folderitem"))
      return problem(where + "extends an unknown built-in class"), false;
    if (d->superName || d->dataSize || d->constructor || d->destructor || d->propertyCount)
      problem(where +
              "an extension has no superclass, data, constructor, destructor or properties");
    return true;
  }
  if (findClassIndex(info.name) >= 0 && !classes[findClassIndex(info.name)].extension)
    return problem(where + "registered twice"), false;
  if (d->superName) {
    info.superName = d->superName;
    int super = findClassIndex(info.superName);
    if (super < 0 || classes[super].extension)
      return problem(where + "superclass " + info.superName + " is not registered"), false;
  }
  return true;
}

void Host::Impl::readProperties(const wire::ClassDefinition* d, const std::string& where,
                                ClassInfo& info) {
  std::map<void*, int> getterUses;
  for (intptr_t i = 0; i < d->propertyCount; ++i) getterUses[d->properties[i].getter]++;
  for (intptr_t i = 0; i < d->propertyCount; ++i) {
    const wire::Property& r = d->properties[i];
    if (!r.name || !r.type) {
      problem(where + "property " + std::to_string(i) + " has no name or type");
      continue;
    }
    PropertyInfo p;
    p.name = r.name;
    p.type = r.type;
    p.flags = r.flags;
    p.param = r.param;
    p.getter = r.getter;
    p.setter = r.setter;
    std::string at = where + "property " + p.name + ": ";
    std::string type = lowerCase(p.type);
    if (r.flags != wire::kPropertyFlags)
      problem(at + "flags " + std::to_string(r.flags) + ", not 6");
    if (r.group || r.editor || r.enumerationCount || r.enumerationEntries)
      problem(at + "group, editor or enumeration fields are not empty");
    if (widthOf(type) == 0) problem(at + "unknown type " + p.type);
    bool getterDirect = r.getter == wire::directField(),
         setterDirect = r.setter == wire::directField();
    if (getterDirect != setterDirect) problem(at + "only one accessor is direct field access");
    if (getterDirect && setterDirect) {
      p.form = AccessorForm::Direct;
    } else {
      if (!r.getter) problem(at + "no getter");
      p.form =
          (r.param != 0 || getterUses[r.getter] > 1) ? AccessorForm::Shared : AccessorForm::Own;
    }
    p.readOnly = p.form != AccessorForm::Direct && !r.setter;
    if (p.form != AccessorForm::Own && (r.param < 0 || r.param + widthOf(type) > d->dataSize))
      problem(at + "field offset " + std::to_string(r.param) + " lies outside the class data");
    for (const PropertyInfo& other : info.properties)
      if (sameName(other.name, p.name)) problem(at + "declared twice");
    info.properties.push_back(p);
  }
}

// Three-field records when the version reported is below 5.9. A host without REALGetRBVersion
// predates it, and reads them too.
void Host::Impl::readMethods(const wire::ClassDefinition* d, const std::string& where,
                             ClassInfo& info) {
  info.legacyRecords = withheld.count("REALGetRBVersion") || version < kFourFieldVersion;
#ifdef QVK_HOST_LSAN
  if (info.legacyRecords && d->methods) __lsan_ignore_object(d->methods);  // never released
#endif
  for (intptr_t i = 0; i < d->methodCount; ++i) {
    MethodInfo m;
    m.flags = 0;
    void* setter;
    const char* declaration;
    if (info.legacyRecords) {
      const wire::LegacyMethod& r = static_cast<const wire::LegacyMethod*>(d->methods)[i];
      m.function = r.function, setter = r.setterFunction, declaration = r.declaration;
    } else {
      const wire::Method& r = static_cast<const wire::Method*>(d->methods)[i];
      m.function = r.function, setter = r.setterFunction, declaration = r.declaration;
      m.flags = r.flags;
    }
    if (!declaration) {
      problem(where + "method " + std::to_string(i) + " has no declaration");
      continue;
    }
    m.declaration = declaration;
    std::string at = where + "method \"" + m.declaration + "\": ";
    if (!parseDeclaration(m.declaration, m)) problem(at + "cannot be parsed");
    if (!m.function) problem(at + "no function");
    if (setter) problem(at + "setter function is not null");
    if (!info.legacyRecords && m.flags != wire::kMethodFlags)
      problem(at + "flags " + std::to_string(m.flags) + ", not 4");
    for (const MethodInfo& other : info.methods)
      if (other.declaration == m.declaration) problem(at + "declared twice");
    info.methods.push_back(m);
  }
}

// ---- Lookup -------------------------------------------------------------------------------
namespace {

// The classes whose members host code reaches on self: its class and superclasses, or the
// folderitem extensions for a folder item.
std::vector<int> reachable(const Host::Impl& impl, const ObjectRecord* self) {
  std::vector<int> out;
  if (self->kind == ObjectKind::FolderItem) {
    for (size_t i = 0; i < impl.classes.size(); ++i)
      if (impl.classes[i].extension) out.push_back(static_cast<int>(i));
  } else if (self->kind == ObjectKind::Instance) {
    // Runs from the object's own class upwards, so callers that take the first match prefer the
    // most derived class. Objects of other kinds get an empty list and no members.
    for (int c = self->classIndex; c >= 0; c = impl.superOf(c)) out.push_back(c);
  }
  return out;
}

}  // namespace

// REALPluginMain with a null resolver. The plug-in then counts the host's version as 0 and
// makes each definition its three-field table, which no host is handed and which it keeps for
// the life of the library.
void startWithoutResolver(wire::PluginMain pluginMain) {
#ifdef QVK_HOST_LSAN
  __lsan::ScopedDisabler neverReleased;
#endif
  pluginMain(nullptr);
}

const MethodInfo* Host::Impl::findMethod(const ObjectRecord* self, const std::string& member,
                                         size_t args) const {
  // An exact declaration is tried first, case included, and the nearest class wins. Only then do
  // the name, in any case, and the argument count decide.
  std::vector<int> chain = reachable(*this, self);
  for (int c : chain)
    for (const MethodInfo& m : classes[c].methods)
      if (m.declaration == member) return &m;
  const MethodInfo* found = nullptr;
  for (int c : chain)
    for (const MethodInfo& m : classes[c].methods)
      if (sameName(m.name, member) && m.parameterTypes.size() == args) {
        // This covers the whole chain, so a subclass method with the name and argument count of an
        // inherited one is ambiguous too, as are overloads differing only in parameter types. The
        // full declaration is then needed to reach one of them.
        if (found) return nullptr;  // ambiguous
        found = &m;
      }
  return found;
}

const PropertyInfo* Host::Impl::findProperty(const ObjectRecord* self, const std::string& name,
                                             int* declaringClass) const {
  for (int c : reachable(*this, self))
    for (const PropertyInfo& p : classes[c].properties)
      if (sameName(p.name, name)) {
        *declaringClass = c;
        return &p;
      }
  return nullptr;
}

}  // namespace host
