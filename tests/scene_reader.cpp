// Reads scene files back as another program would: with OpenSceneGraph's
// reader of the file's extension, or with Assimp's. For the scene-writer
// tests, which take a file its format's reader refuses for a failed write.
//
//   scene_reader osg|assimp [-t] FILE...
//
// One line a file: "FILE: refused" (with the reader's reason where it gives
// one), else "FILE: T triangles, L lines, P points", counting what the
// scene read draws; with -t, each triangle follows on a line of its own,
// "triangle x y z" of the unit normal its corners give in the order they
// are drawn (OpenGL's, for strips and fans), in the file's own axes (no
// reader is asked to turn them). Exits 0 when it read every file, 1 when
// a reader refused one, 2 on a wrong command line. A reader that crashes
// ends the program on its signal: that too is a refusal.
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <osg/Geometry>
#include <osg/NodeVisitor>
#include <osg/TriangleIndexFunctor>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Counts {
    long triangles = 0, lines = 0, points = 0;
    std::vector<osg::Vec3d> normals;
};

osg::Vec3d unit_normal(const osg::Vec3d& a, const osg::Vec3d& b, const osg::Vec3d& c) {
    osg::Vec3d n = (b - a) ^ (c - a);
    const double length = n.length();
    return length > 0 ? n / length : osg::Vec3d();
}

// The corners of each triangle a geometry draws, through the library's own
// functor (which turns each second triangle of a strip as OpenGL does).
struct TriangleCorners {
    const osg::Vec3Array* vertices = nullptr;
    osg::Matrixd to_world;
    Counts* counts = nullptr;
    void operator()(unsigned a, unsigned b, unsigned c) {
        if (!vertices || a >= vertices->size() || b >= vertices->size() || c >= vertices->size()) return;
        ++counts->triangles;
        auto at = [&](unsigned i) { return osg::Vec3d((*vertices)[i]) * to_world; };
        counts->normals.push_back(unit_normal(at(a), at(b), at(c)));
    }
};

class OsgCounter : public osg::NodeVisitor {
public:
    explicit OsgCounter(Counts& c) : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN), counts_(c) {}
    void apply(osg::Geometry& g) override {
        osg::TriangleIndexFunctor<TriangleCorners> f;
        f.vertices = dynamic_cast<const osg::Vec3Array*>(g.getVertexArray());
        f.to_world = osg::computeLocalToWorld(getNodePath());
        f.counts = &counts_;
        g.accept(f);
        for (unsigned i = 0; i < g.getNumPrimitiveSets(); ++i) {
            const osg::PrimitiveSet* set = g.getPrimitiveSet(i);
            const long n = static_cast<long>(set->getNumIndices());
            switch (set->getMode()) {
            case osg::PrimitiveSet::POINTS: counts_.points += n; break;
            case osg::PrimitiveSet::LINES: counts_.lines += n / 2; break;
            case osg::PrimitiveSet::LINE_STRIP: counts_.lines += n > 1 ? n - 1 : 0; break;
            case osg::PrimitiveSet::LINE_LOOP: counts_.lines += n > 1 ? n : 0; break;
            default: break;
            }
        }
    }

private:
    Counts& counts_;
};

bool read_osg(const char* file, Counts& counts, std::string& why) {
    osg::ref_ptr<osgDB::Options> options = new osgDB::Options("noRotation");
    osgDB::ReaderWriter::ReadResult r = osgDB::Registry::instance()->readNode(file, options.get());
    if (!r.validNode()) {
        why = r.message();
        return false;
    }
    OsgCounter counter(counts);
    r.getNode()->accept(counter);
    return true;
}

void assimp_node(const aiScene* scene, const aiNode* node, const aiMatrix4x4& parent, Counts& counts) {
    const aiMatrix4x4 to_world = parent * node->mTransformation;
    for (unsigned m = 0; m < node->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[node->mMeshes[m]];
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            if (face.mNumIndices == 1) ++counts.points;
            if (face.mNumIndices == 2) ++counts.lines;
            if (face.mNumIndices != 3) continue;
            ++counts.triangles;
            osg::Vec3d corner[3];
            for (int k = 0; k < 3; ++k) {
                const aiVector3D v = to_world * mesh->mVertices[face.mIndices[k]];
                corner[k].set(v.x, v.y, v.z);
            }
            counts.normals.push_back(unit_normal(corner[0], corner[1], corner[2]));
        }
    }
    for (unsigned c = 0; c < node->mNumChildren; ++c) assimp_node(scene, node->mChildren[c], to_world, counts);
}

bool read_assimp(const char* file, Counts& counts, std::string& why) {
    Assimp::Importer importer;
    // Polygons as the triangles of their fans, in their own order; nothing
    // else is changed (no winding, no axes).
    const aiScene* scene = importer.ReadFile(file, aiProcess_Triangulate);
    if (!scene || !scene->mRootNode) {
        why = importer.GetErrorString();
        return false;
    }
    assimp_node(scene, scene->mRootNode, aiMatrix4x4(), counts);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[1], "osg") != 0 && std::strcmp(argv[1], "assimp") != 0)) {
        std::fprintf(stderr, "usage: scene_reader osg|assimp [-t] FILE...\n");
        return 2;
    }
    const bool osg = std::strcmp(argv[1], "osg") == 0;
    int first = 2;
    const bool triangles = std::strcmp(argv[2], "-t") == 0;
    if (triangles) ++first;
    // The readers print as they read, some on stdout: the report alone goes there.
    std::fflush(stdout);
    const int out = dup(1), null = open("/dev/null", O_WRONLY);
    if (out < 0 || null < 0 || dup2(null, 1) < 0) return 2;
    FILE* report = fdopen(out, "w");
    if (!report) return 2;
    int status = 0;
    for (int i = first; i < argc; ++i) {
        Counts counts;
        std::string why;
        const bool read = osg ? read_osg(argv[i], counts, why) : read_assimp(argv[i], counts, why);
        if (!read) {
            std::fprintf(report, "%s: refused%s%s\n", argv[i], why.empty() ? "" : ": ", why.c_str());
            status = 1;
        } else {
            std::fprintf(report, "%s: %ld triangles, %ld lines, %ld points\n", argv[i], counts.triangles,
                         counts.lines, counts.points);
            if (triangles)
                for (const osg::Vec3d& n : counts.normals)
                    std::fprintf(report, "triangle %.6f %.6f %.6f\n", n.x() + 0.0, n.y() + 0.0, n.z() + 0.0);
        }
        std::fflush(report);
    }
    std::fclose(report);
    return status;
}
