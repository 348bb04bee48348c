// Text variables: references "{name}" in wizard texts replaced by values from the entries of a
// plug-in object (and, when asked, of its plug-in-object ancestors), from the global entries, or
// from an XML element and its surroundings. A reference without a value stays as written; an empty
// value removes it.
//
// An inserted value is scanned again together with the text behind it, so a value may hold
// references, and a reference may even begin in a value and end behind it (a = "{b" makes "{a}c}"
// read "{bc}"). The text before an inserted value is never scanned again. A reference met within
// the value of a reference of the same name (directly, a = "{a}", or through other values) would
// never end: it stays as written. Each name is looked up once per expansion.
//
// Bounds: no replacement lengthens a text past 1 MiB characters (1048576), and the values of one
// expansion insert at most 16 MiB characters in all. The replacement that would pass a bound is
// not made: the expansion ends there with a warning (qWarning), and the rest of the text stays as
// written.
#ifndef CORE_NOXVARIABLES_H
#define CORE_NOXVARIABLES_H

#include "core/noxcoreexport.h"

#include <QString>

class TNoxPluginBase;
class TNoxXmlNode;

// The value of a name: the object's own entry (and, walking ancestors, the first non-empty entry of
// its plug-in-object ancestors), or the global entry when there is no object. Null when not found.
NOX_CORE_EXPORT QString noxLookupVariable(const QString &name, TNoxPluginBase *object, bool walkAncestors);

// The value of a name at an XML node: the text of the element at that dotted path below the node,
// else the node's attribute of that name, else (walking ancestors) the same lookup at the parent.
NOX_CORE_EXPORT QString noxLookupXmlVariable(const QString &name, TNoxXmlNode *node, bool walkAncestors);

// References of letters, "-" and "_" resolved against settings.
NOX_CORE_EXPORT QString noxExpandVariables(const QString &text, TNoxPluginBase *object, bool walkAncestors);

// References that may also hold ".", "=", "(" and ")": resolved at the XML node first, then against
// the object's entries; without an object no global entry is consulted.
NOX_CORE_EXPORT QString noxExpandConditions(const QString &text, TNoxXmlNode *node, TNoxPluginBase *object,
                                            bool walkAncestors);

// The text of the element at path below node, expanded among its siblings, its ancestors' attributes
// and the object's entries; null when there is no such element.
NOX_CORE_EXPORT QString noxExpandXml(const QString &path, TNoxXmlNode *node, TNoxPluginBase *object);

#endif
