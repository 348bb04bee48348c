// Checks a product's stage (the folder that kavix-mksetup packs behind the setup program) with the
// setup program's own readers, so that a mistake is found when the setup is made rather than on
// the user's machine:
//   - setup.xml parses, has its "setup" element, and every component names a handler kind that
//     the program knows ("default" always fails, so it counts as a mistake);
//   - every file and folder that setup.xml names is in the stage, as Setup will find it after
//     unpacking (below "root" when the file has one), and is packed (no symbolic link on its way);
//   - every installer package opens as a package, and a "patch" component's file as a patch; a
//     runtime installer is a program; a documentation folder is a folder;
//   - the side-bar image loads;
//   - the requirements document (and a "requirements" element of setup.xml) parses, and holds
//     numbers where numbers go, as do the documentation's "size" and the runtime's "version";
//   - every packed name fits its payload field.
// Every problem is collected, not only the first. Errors make the stage unfit to pack; warnings
// name what may be intended (a component without a group beside components with one, a "ui" or
// "role" word that Setup reads as its default). Nothing is written anywhere.
#ifndef TOOLS_STAGECHECK_H
#define TOOLS_STAGECHECK_H

#include <QList>
#include <QSet>
#include <QString>

class TNoxXmlElement;
class TNoxXmlNode;
class TStpManager;

class StageCheck
{
public:
    struct Problem
    {
        bool error = true;
        QString text;
    };

    // stage: the folder to check; requirements: the requirements document that goes into the
    // payload's custom data, or empty.
    StageCheck(const QString &stage, const QString &requirements);

    // Runs every check and returns the problems in the order found.
    QList<Problem> run();

private:
    void error(const QString &text);
    void warning(const QString &text);

    void listStage();
    void checkNames();
    void checkComponents(TStpManager &manager, TNoxXmlElement *setup);
    void checkComponent(TStpManager &manager, TNoxXmlElement *component, const QString &where, bool othersHaveGroups);
    void checkSideBar(TStpManager &manager, TNoxXmlElement *setup);
    void checkRequirementsFile(TStpManager &manager);
    void checkPeaks(TNoxXmlNode *requirements, TStpManager *manager, const QString &where);

    // The values of a component's parameter as Setup may read it: the one directly below the
    // component and those of its "locale" variants, expanded; each with the place it comes from.
    QList<std::pair<QString, QString>> parameterValues(TStpManager &manager, TNoxXmlElement *component,
                                                       const QString &key) const;
    // The stage path (relative, "/"-separated) of a file parameter as Setup resolves it in the
    // unpack folder: the name, else the name below "root"; a null string when neither is packed
    // (as a folder when folder is true). *why tells what is wrong when nothing is found.
    QString resolve(const QString &name, bool folder, QString *why) const;
    void checkPackage(const QString &path, bool patch, const QString &where);

    QString fStage;
    QString fRequirements;
    QString fRoot;          // the text of "root" in setup.xml, as a stage path
    QSet<QString> fFiles;   // the regular files that packing takes, relative to the stage
    QSet<QString> fFolders; // and the folders
    QList<Problem> fProblems;
};

#endif
