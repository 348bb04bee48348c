// The program's Japanese translation catalogues, compiled into it so that it needs no files beside
// it. Each is a complete QTranslator catalogue, loaded with QTranslator::load(data, length).
#ifndef INSTALL_EMBEDDEDCATALOGUES_H
#define INSTALL_EMBEDDEDCATALOGUES_H

#include <span>

struct EmbeddedCatalogue
{
    const char *name;          // the module: "noxsprt", "qvz_setup", "empty", "install"
    const unsigned char *data; // constant for the life of the process
    int length;                // bytes at data
};

// The catalogues in the order they are installed: the framework's, the setup plug-in's, an empty
// one and the main form's.
std::span<const EmbeddedCatalogue> embeddedCatalogues();

#endif
