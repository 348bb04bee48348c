// Text variables: references "{name}" in wizard texts replaced by values from the entries of a
// plug-in object (and, when asked, of its plug-in-object ancestors), from the global entries, or
// from an XML element and its surroundings. A reference without a value stays as written; an empty
// value removes it; inserted values are scanned again.
#ifndef NOX_PLUGIN_NOXVARIABLES_H
#define NOX_PLUGIN_NOXVARIABLES_H

#include <QString>

class TNoxPluginBase;
class TNoxXmlNode;

// The value of a name: the object's own entry (and, walking ancestors, the first non-empty entry of
// its plug-in-object ancestors), or the global entry when there is no object. Null when not found.
QString noxLookupVariable(const QString &name, TNoxPluginBase *object, bool walkAncestors);

// The value of a name at an XML node: the text of the element at that dotted path below the node,
// else the node's attribute of that name, else (walking ancestors) the same lookup at the parent.
QString noxLookupXmlVariable(const QString &name, TNoxXmlNode *node, bool walkAncestors);

// References of letters, "-" and "_" resolved against settings.
QString noxExpandVariables(const QString &text, TNoxPluginBase *object, bool walkAncestors);

// References that may also hold ".", "=", "(" and ")": resolved at the XML node first, then against
// the object's entries; without an object no global entry is consulted.
QString noxExpandConditions(const QString &text, TNoxXmlNode *node, TNoxPluginBase *object, bool walkAncestors);

// The text of the element at path below node, expanded among its siblings, its ancestors' attributes
// and the object's entries; null when there is no such element.
QString noxExpandXml(const QString &path, TNoxXmlNode *node, TNoxPluginBase *object);

#endif
