// Lists the extensions of every installed OpenSceneGraph plug-in that
// declares it writes scenes (nodes), one a line: those it declares, or,
// where it declares none, the name of its library (osgdb_NAME.so, which
// the library loads for files of the extension NAME). For the scene-writer
// table of tests/limits/failed_writes.sh, which must name each.
#include <osgDB/FileUtils>
#include <osgDB/PluginQuery>
#include <osgDB/ReaderWriter>
#include <osgDB/Registry>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <set>
#include <string>

int main() {
    // Some plug-ins print on stdout as they load: the list alone goes there.
    std::cout.flush();
    const int out = dup(1), null = open("/dev/null", O_WRONLY);
    if (out < 0 || null < 0 || dup2(null, 1) < 0) return 2;
    std::set<std::string> extensions;
    for (const std::string& dir : osgDB::Registry::instance()->getLibraryFilePathList())
        for (const std::string& file : osgDB::getDirectoryContents(dir)) {
            const std::string prefix = "osgdb_", suffix = ".so";
            if (file.size() <= prefix.size() + suffix.size() || file.compare(0, prefix.size(), prefix) != 0 ||
                file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            osgDB::ReaderWriterInfoList infos;
            if (!osgDB::queryPlugin(dir + "/" + file, infos)) continue;
            for (const osg::ref_ptr<osgDB::ReaderWriterInfo>& info : infos) {
                if (!(info->features & osgDB::ReaderWriter::FEATURE_WRITE_NODE)) continue;
                for (const auto& [extension, description] : info->extensions) extensions.insert(extension);
                if (info->extensions.empty())
                    extensions.insert(file.substr(prefix.size(), file.size() - prefix.size() - suffix.size()));
            }
        }
    std::cout.flush();
    std::fflush(stdout);
    if (dup2(out, 1) < 0) return 2;
    for (const std::string& e : extensions) std::cout << e << '\n';
    return extensions.empty() ? 1 : 0;
}
