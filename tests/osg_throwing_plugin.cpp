// osgdb_zqthrow.so: an OpenSceneGraph plug-in of the extension .zqthrow
// whose writes of a scene fail, for the script test
// mesh_osg_plugin_throws. A file whose name starts with "any" gets an
// exception of no class (an int); one whose name starts with "long" a
// std::runtime_error of several lines, with a tab and an escape, longer
// than the buffers reasons were once cut to; one whose name starts with
// "open" is written and left open (its descriptor not close-on-exec, as a
// plug-in's own stream's is not), and the write reports success; any
// other gets a std::runtime_error naming the path it was given.
// OpenSceneGraph asks a plug-in what it does by calling its writer with
// no name: that throws too once a file "throw_on_probe" is in the current
// folder.
#include <osgDB/FileNameUtils>
#include <osgDB/ReaderWriter>
#include <osgDB/Registry>

#include <fcntl.h>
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
        const std::string base = osgDB::getSimpleFileName(file);
        if (base.compare(0, 3, "any") == 0) throw 7;
        if (base.compare(0, 4, "long") == 0)
            throw std::runtime_error("cannot write " + file + ":\nthe first reason\r\n\tand a second, \x1b[1mbold\x1b[0m" +
                                     std::string(400, '.') + "the end\n");
        if (base.compare(0, 4, "open") == 0) {
            const int fd = open(file.c_str(), O_WRONLY);
            if (fd < 0 || write(fd, "left open\n", 10) != 10) return WriteResult::ERROR_IN_WRITING_FILE;
            return WriteResult::FILE_SAVED;
        }
        throw std::runtime_error("cannot write " + file + ": the test plug-in throws");
    }
};

REGISTER_OSGPLUGIN(zqthrow, ThrowingWriter)
