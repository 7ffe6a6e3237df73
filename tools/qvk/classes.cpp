// qvk classes: every class the plug-in registered, as the host sees it.

#include "tools/qvk/command.h"

namespace qvk_tool {

int RunClasses(Host& h, const ClassesOptions& o) {
  auto form = [](host::AccessorForm f) {
    return f == host::AccessorForm::Own      ? "own"
           : f == host::AccessorForm::Shared ? "shared"
                                             : "direct";
  };
  Json out = Json::array();
  for (const host::ClassInfo& c : h.classes()) {
    if (o.json) {
      Json entry = Json::object();
      entry["name"] = c.name;
      entry["super"] = c.superName.empty() ? Json(nullptr) : Json(c.superName);
      entry["extension"] = c.extension;
      entry["properties"] = Json::array();
      for (const host::PropertyInfo& p : c.properties)
        entry["properties"].push_back({{"name", p.name},
                                       {"type", p.type},
                                       {"accessor", form(p.form)},
                                       {"readOnly", p.readOnly}});
      entry["methods"] = Json::array();
      for (const host::MethodInfo& m : c.methods) entry["methods"].push_back(m.declaration);
      out.push_back(entry);
      continue;
    }
    Print("%s %s", c.extension ? "extension of" : "class", c.name.c_str());
    if (!c.superName.empty()) Print(" inherits %s", c.superName.c_str());
    Print("\n");
    for (const host::PropertyInfo& p : c.properties)
      Print("  property %s as %s  (%s accessor%s)\n", p.name.c_str(), p.type.c_str(), form(p.form),
            p.readOnly ? ", read only" : "");
    for (const host::MethodInfo& m : c.methods) Print("  method   %s\n", m.declaration.c_str());
  }
  if (o.json) PrintText(JsonText(out));
  FinishOutput();
  return 0;
}

Command AddClassesCommand(CLI::App& app) {
  auto classes = std::make_shared<ClassesOptions>();
  auto* classesCmd =
      app.add_subcommand("classes", "Every class the plug-in registered, as the host sees it.");
  classesCmd->add_flag("--json", classes->json, "A JSON array of classes");
  return {classesCmd, [classes](Host& h) { return RunClasses(h, *classes); }};
}

}  // namespace qvk_tool
