// osgdb_zqthrow.so: an OpenSceneGraph plug-in of the extension .zqthrow
// whose every write of a scene throws, for the script test
// mesh_osg_plugin_throws. A file whose name starts with "any" gets an
// exception of no class (an int), any other a std::runtime_error naming
// the path it was given. OpenSceneGraph asks a plug-in what it does by
// calling its writer with no name: that throws too once a file "throw_on_probe"
// is in the current folder.
#include <osgDB/FileNameUtils>
#include <osgDB/ReaderWriter>
#include <osgDB/Registry>

#include <unistd.h>

#include <stdexcept>
#include <string>

class ThrowingWriter : public osgDB::ReaderWriter {
public:
    ThrowingWriter() { supportsExtension("zqthrow", "scenes, never written: every write throws"); }
    const char* className() const override { return "zq's throwing test writer"; }
    WriteResult writeNode(const osg::Node&, const std::string& file, const Options*) const override {
        if (file.empty()) {
            if (access("throw_on_probe", F_OK) == 0) throw std::runtime_error("the probe of the plug-in throws");
            return WriteResult::FILE_NOT_HANDLED;
        }
        if (osgDB::getSimpleFileName(file).compare(0, 3, "any") == 0) throw 7;
        throw std::runtime_error("cannot write " + file + ": the test plug-in throws");
    }
};

REGISTER_OSGPLUGIN(zqthrow, ThrowingWriter)
