// The model files the import tests read, made in one place: by the unit
// tests directly, and by the program tests/model_fixtures.cpp for the
// script and GL tests and bench/run.sh. Each function gives a file's text.
#pragma once
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace model_fixtures {

// An ASCII PLY of one triangle whose header declares `declared` vertices
// and faces.
inline std::string declared_ply(uint64_t declared) {
    std::ostringstream o;
    o << "ply\nformat ascii 1.0\nelement vertex " << declared
      << "\nproperty float x\nproperty float y\nproperty float z\nelement face " << declared
      << "\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
    return o.str();
}

// A grid of `n` vertices in rows of `side`, and `n` triangles over it.
inline std::string sound_ply(int n) {
    const int side = 317;
    std::ostringstream o;
    o << "ply\nformat ascii 1.0\nelement vertex " << n << "\nproperty float x\nproperty float y\nproperty float z\n"
      << "element face " << n << "\nproperty list uchar int vertex_indices\nend_header\n";
    for (int i = 0; i < n; ++i) o << (i % side) * 0.01 << ' ' << (i / side) * 0.01 << ' ' << (i * 7 % 97) * 0.001 << '\n';
    for (int i = 0; i < n; ++i) {
        const int a = i / 2 % (n - side - 1);
        if (i % 2 == 0)
            o << "3 " << a << ' ' << a + 1 << ' ' << a + side << '\n';
        else
            o << "3 " << a + 1 << ' ' << a + side + 1 << ' ' << a + side << '\n';
    }
    return o.str();
}

// An OBJ grid of `faces` triangles (up to 100,352).
inline std::string sound_obj(int faces) {
    const int side = 225;
    std::ostringstream o;
    for (int i = 0; i < side * side; ++i)
        o << "v " << (i % side) * 0.01 << ' ' << (i / side) * 0.01 << ' ' << (i * 7 % 97) * 0.001 << '\n';
    for (int f = 0; f < faces; ++f) {
        const int cell = f / 2, a = cell / (side - 1) * side + cell % (side - 1) + 1;
        if (f % 2 == 0)
            o << "f " << a << ' ' << a + 1 << ' ' << a + side << '\n';
        else
            o << "f " << a + 1 << ' ' << a + side + 1 << ' ' << a + side << '\n';
    }
    return o.str();
}

// An OBJ of `n` objects: one triangle each, or a cube each (8 vertices
// and 6 quads, as a modeller writes them).
inline std::string objects_obj(int n, bool cubes) {
    std::string o;
    char line[96];
    if (!cubes) o = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    for (int i = 0; i < n; ++i) {
        std::snprintf(line, sizeof line, cubes ? "o Cube.%06d\n" : "o ob%d\n", i);
        o += line;
        if (!cubes) {
            o += "f 1 2 3\n";
            continue;
        }
        for (int c = 0; c < 8; ++c) {
            std::snprintf(line, sizeof line, "v %d.000000 %d.000000 %d.000000\n", 3 * i + (c >> 2), c >> 1 & 1, c & 1);
            o += line;
        }
        static const int quads[6][4] = {{1, 2, 4, 3}, {5, 7, 8, 6}, {1, 5, 6, 2}, {3, 4, 8, 7}, {1, 3, 7, 5}, {2, 6, 8, 4}};
        for (const auto& q : quads) {
            std::snprintf(line, sizeof line, "f %d %d %d %d\n", 8 * i + q[0], 8 * i + q[1], 8 * i + q[2], 8 * i + q[3]);
            o += line;
        }
    }
    return o;
}

// The head of a COLLADA file up to its library of nodes, and its end.
inline const char* collada_head() {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
<asset><unit name="meter" meter="1"/><up_axis>Z_UP</up_axis></asset>
)";
}

// A COLLADA geometry "g" of a strip of `vertices` vertices (vertices - 2
// triangles), or with `side`, a grid of side x side vertices.
inline std::string collada_geometry(int vertices, int side = 0) {
    std::ostringstream o;
    const int n = side ? side * side : vertices;
    const int triangles = side ? 2 * (side - 1) * (side - 1) : vertices - 2;
    o << "<library_geometries><geometry id=\"g\"><mesh>\n<source id=\"p\"><float_array id=\"pa\" count=\"" << 3 * n
      << "\">";
    for (int i = 0; i < n; ++i) {
        if (side)
            o << i % side << ' ' << i / side << ' ' << (i * 7 % 97) * 0.01 << ' ';
        else
            o << i / 2 << ' ' << i % 2 << " 0 ";
    }
    o << R"(</float_array><technique_common><accessor source="#pa" count=")" << n
      << R"(" stride="3"><param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
<vertices id="v"><input semantic="POSITION" source="#p"/></vertices><triangles count=")"
      << triangles << R"("><input semantic="VERTEX" source="#v" offset="0"/><p>)";
    if (side) {
        for (int r = 0; r + 1 < side; ++r)
            for (int c = 0; c + 1 < side; ++c) {
                const int a = r * side + c;
                o << a << ' ' << a + 1 << ' ' << a + side << ' ' << a + 1 << ' ' << a + side + 1 << ' ' << a + side << ' ';
            }
    } else {
        for (int i = 0; i + 2 < vertices; ++i) o << i << ' ' << i + 1 << ' ' << i + 2 << ' ';
    }
    o << "</p></triangles></mesh></geometry></library_geometries>\n";
    return o.str();
}

inline std::string collada_scene(const std::string& nodes, const std::string& library_nodes = std::string()) {
    return (library_nodes.empty() ? std::string() : "<library_nodes>\n" + library_nodes + "</library_nodes>\n") +
           "<library_visual_scenes><visual_scene id=\"s\">\n" + nodes +
           "</visual_scene></library_visual_scenes>\n<scene><instance_visual_scene url=\"#s\"/></scene>\n</COLLADA>\n";
}

// COLLADA of `levels` nodes, each instancing the next twice, one triangle
// at the bottom (2^(levels-1) triangles); with levels 0, one node that
// instances itself.
inline std::string nested_collada(int levels) {
    std::ostringstream o;
    if (levels == 0) o << "<node id=\"n0\"><instance_node url=\"#n0\"/><instance_geometry url=\"#g\"/></node>\n";
    for (int i = 0; i + 1 < levels; ++i)
        o << "<node id=\"n" << i << "\"><instance_node url=\"#n" << i + 1 << "\"/><instance_node url=\"#n" << i + 1
          << "\"/></node>\n";
    if (levels > 0) o << "<node id=\"n" << levels - 1 << "\"><instance_geometry url=\"#g\"/></node>\n";
    return collada_head() + collada_geometry(3) +
           collada_scene("<node id=\"root\"><instance_node url=\"#n0\"/></node>\n", o.str());
}

// COLLADA of one mesh instanced by `nodes` nodes: a
// strip of `vertices` vertices (vertices - 2 triangles), or with `side`,
// a grid of side x side vertices (a forest of one tree).
inline std::string repeated_collada(int vertices, int nodes, int side = 0) {
    std::ostringstream o;
    for (int i = 0; i < nodes; ++i) o << "<node id=\"n" << i << "\"><instance_geometry url=\"#g\"/></node>\n";
    return collada_head() + collada_geometry(vertices, side) + collada_scene(o.str());
}

// A material library of `n` materials: short ones, or as Blender writes
// them (about 190 bytes each).
inline std::string materials(int n, bool blender = false) {
    std::ostringstream o;
    for (int i = 0; i < n; ++i) {
        if (blender)
            o << "newmtl Material." << i << "\nNs 250.000000\nKa 1.000000 1.000000 1.000000\nKd 0." << i % 10
              << "00000 0.500000 0.250000\nKs 0.500000 0.500000 0.500000\nKe 0.000000 0.000000 0.000000\n"
                 "Ni 1.450000\nd 1.000000\nillum 2\n\n";
        else
            o << "newmtl m" << i << "\nKd 0." << i % 10 << " 0.5 0.25\nKs 0.1 0.1 0.1\nNs 10\n";
    }
    return o.str();
}

// A material library of `n` materials m0, m1, ..., each naming the
// picture p0.ppm, p1.ppm, ... (none of them there) for its texture.
inline std::string pictured_materials(int n) {
    std::ostringstream o;
    for (int i = 0; i < n; ++i) o << "newmtl m" << i << "\nKd 0.5 0.5 0.5\nmap_Kd p" << i << ".ppm\n";
    return o.str();
}

// An OBJ of two triangles, of the first two materials of `library`
// (named as materials() names them).
inline std::string library_obj(const std::string& library, bool blender = false) {
    const std::string a = blender ? "Material.0" : "m0", b = blender ? "Material.1" : "m1";
    return "mtllib " + library + "\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nusemtl " + a + "\nf 1 2 3\nusemtl " + b +
           "\nf 2 4 3\n";
}

// `times` mtllib lines of m.mtl before one triangle of material m5.
inline std::string named_again(int times) {
    std::string o;
    for (int i = 0; i < times; ++i) o += "mtllib m.mtl\n";
    return o + "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m5\nf 1 2 3\n";
}

// An OBJ of `n` triangles, each after a `usemtl` of a material of its own,
// u0, u1, ..., that no library defines: behind an `mtllib` line naming
// `library` (a library that is not there), or none with "".
inline std::string undefined_materials_obj(int n, const std::string& library = "") {
    std::string o = library.empty() ? "" : "mtllib " + library + "\n";
    o += "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    for (int i = 0; i < n; ++i) o += "usemtl u" + std::to_string(i) + "\nf 1 2 3\n";
    return o;
}

// `n` `mtllib` lines naming the library `name` of the model's folder, each
// spelt its own way (name, ./name, .//name, ././name, ...), before one
// triangle of material m5.
inline std::string spelt_again(int n, const std::string& name) {
    std::string o;
    for (int i = 0; i < n; ++i) {
        o += "mtllib ";
        for (int bit = 0; (1 << bit) < n; ++bit) o += (i >> bit & 1) ? ".//" : "./";
        o += name + "\n";
    }
    return o + "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m5\nf 1 2 3\n";
}

// A glTF of a grid of `side` x `side` vertices (one triangle with side 0)
// whose buffer is the file `bin`, of `length` bytes: the positions and
// indices first, then zeros (a file of holes, costing no disk). Its text;
// the buffer's bytes in *buffer, up to the zeros.
inline std::string gltf(const std::string& bin, uint64_t& length, int side, std::string* buffer) {
    std::vector<float> p;
    std::vector<uint32_t> t;
    if (side == 0) {
        p = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        t = {0, 1, 2};
    } else {
        for (int i = 0; i < side * side; ++i) {
            p.push_back(static_cast<float>(i % side));
            p.push_back(static_cast<float>(i / side));
            p.push_back(static_cast<float>(i * 7 % 97) * 0.01f);
        }
        for (int r = 0; r + 1 < side; ++r)
            for (int c = 0; c + 1 < side; ++c) {
                const uint32_t a = static_cast<uint32_t>(r * side + c), s = static_cast<uint32_t>(side);
                for (uint32_t v : {a, a + 1, a + s, a + 1, a + s + 1, a + s}) t.push_back(v);
            }
    }
    const size_t vertices = p.size() / 3, pb = 4 * p.size(), tb = 4 * t.size();
    buffer->assign(reinterpret_cast<const char*>(p.data()), pb);
    buffer->append(reinterpret_cast<const char*>(t.data()), tb);
    if (length < buffer->size()) length = buffer->size();
    float most[2] = {0, 0};
    for (size_t i = 0; i < vertices; ++i) {
        most[0] = std::max(most[0], p[3 * i]);
        most[1] = std::max(most[1], p[3 * i + 1]);
    }
    std::ostringstream o;
    o << R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],
"meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],
"buffers":[{"uri":")"
      << bin << R"(","byteLength":)" << length << R"(}],
"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":)"
      << pb << R"(},{"buffer":0,"byteOffset":)" << pb << R"(,"byteLength":)" << tb << R"(}],
"accessors":[{"bufferView":0,"componentType":5126,"count":)"
      << vertices << R"(,"type":"VEC3","min":[0,0,0],"max":[)" << most[0] << ',' << most[1] << R"(,1]},
{"bufferView":1,"componentType":5125,"count":)"
      << t.size() << R"(,"type":"SCALAR"}]}
)";
    return o.str();
}

// An ASCII STL of a grid of side x side vertices.
inline std::string ascii_stl(int side) {
    std::ostringstream o;
    o << "solid grid\n";
    auto vertex = [&](int i) { o << "vertex " << i % side << ' ' << i / side << ' ' << (i * 7 % 97) * 0.01 << '\n'; };
    for (int r = 0; r + 1 < side; ++r)
        for (int c = 0; c + 1 < side; ++c) {
            const int a = r * side + c;
            const int corners[2][3] = {{a, a + 1, a + side}, {a + 1, a + side + 1, a + side}};
            for (const auto& t : corners) {
                o << "facet normal 0 0 1\nouter loop\n";
                for (int v : t) vertex(v);
                o << "endloop\nendfacet\n";
            }
        }
    o << "endsolid grid\n";
    return o.str();
}

// An OBJ of one face of `corners` corners on a circle (the library cuts it
// into triangles at a cost that grows with the square of its corners),
// behind `lines` lines the library makes no object of: `o` lines without
// a name, or indented ones naming an object each.
inline std::string one_face_obj(int corners, int lines, bool indented) {
    std::string o;
    for (int i = 0; i < lines; ++i) {
        o += indented ? "\to ob" : "o";
        if (indented) o += std::to_string(i);
        o += '\n';
    }
    char line[96];
    for (int i = 0; i < corners; ++i) {
        const double a = 6.283185307179586 * i / corners;
        std::snprintf(line, sizeof line, "v %.6f %.6f 0\n", std::cos(a), std::sin(a));
        o += line;
    }
    o += "f";
    for (int i = 1; i <= corners; ++i) {
        o += ' ';
        o += std::to_string(i);
    }
    return o + "\n";
}

// A zip archive of the entries (name, bytes), each deflated. Zip64: its
// directory gives the sizes in each entry's Zip64 field, and its place in
// the Zip64 end record.
inline std::string zip_archive(const std::vector<std::pair<std::string, std::string>>& entries, bool zip64 = false) {
    std::string out, directory;
    auto u16 = [](std::string& s, uint32_t v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>(v >> 8 & 0xFF);
    };
    auto u32 = [&](std::string& s, uint32_t v) {
        u16(s, v & 0xFFFF);
        u16(s, v >> 16);
    };
    for (const auto& [name, bytes] : entries) {
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        std::string packed(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        z.avail_in = static_cast<uInt>(bytes.size());
        z.next_out = reinterpret_cast<Bytef*>(packed.data());
        z.avail_out = static_cast<uInt>(packed.size());
        deflate(&z, Z_FINISH);
        packed.resize(z.total_out);
        deflateEnd(&z);
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
        const uint32_t at = static_cast<uint32_t>(out.size());
        // The local header, then the central directory's entry.
        u32(out, 0x04034b50);
        for (uint32_t v : {20u, 0u, 8u, 0u, 0x21u}) u16(out, v);
        u32(out, crc);
        u32(out, static_cast<uint32_t>(packed.size()));
        u32(out, static_cast<uint32_t>(bytes.size()));
        u16(out, static_cast<uint32_t>(name.size()));
        u16(out, 0);
        out += name + packed;
        u32(directory, 0x02014b50);
        for (uint32_t v : {20u, 20u, 0u, 8u, 0u, 0x21u}) u16(directory, v);
        u32(directory, crc);
        u32(directory, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(packed.size()));
        u32(directory, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(bytes.size()));
        u16(directory, static_cast<uint32_t>(name.size()));
        for (uint32_t v : {zip64 ? 20u : 0u, 0u, 0u, 0u}) u16(directory, v);
        u32(directory, 0);
        u32(directory, at);
        directory += name;
        if (zip64) {
            u16(directory, 1);
            u16(directory, 16);
            for (uint64_t v : {uint64_t{bytes.size()}, uint64_t{packed.size()}}) {
                u32(directory, static_cast<uint32_t>(v));
                u32(directory, static_cast<uint32_t>(v >> 32));
            }
        }
    }
    const uint32_t directory_at = static_cast<uint32_t>(out.size());
    out += directory;
    const uint32_t end64_at = static_cast<uint32_t>(out.size());
    auto u64 = [&](std::string& s, uint64_t v) {
        u32(s, static_cast<uint32_t>(v));
        u32(s, static_cast<uint32_t>(v >> 32));
    };
    if (zip64) {
        u32(out, 0x06064b50);
        u64(out, 44);
        for (uint32_t v : {45u, 45u}) u16(out, v);
        for (uint32_t v : {0u, 0u}) u32(out, v);
        for (uint64_t v : {uint64_t{entries.size()}, uint64_t{entries.size()}, uint64_t{directory.size()},
                           uint64_t{directory_at}})
            u64(out, v);
        u32(out, 0x07064b50);
        u32(out, 0);
        u64(out, end64_at);
        u32(out, 1);
    }
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    u16(out, zip64 ? 0xFFFF : static_cast<uint32_t>(entries.size()));
    u16(out, zip64 ? 0xFFFF : static_cast<uint32_t>(entries.size()));
    u32(out, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(directory.size()));
    u32(out, zip64 ? 0xFFFFFFFF : directory_at);
    u16(out, 0);
    return out;
}

// A ZAE: the COLLADA text `dae` zipped with the manifest that names it.
inline std::string zae(const std::string& dae) {
    return zip_archive({{"manifest.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<dae_root>./model.dae</dae_root>\n"},
                        {"model.dae", dae}});
}

// A 3MF of a grid of side x side vertices, as a slicer writes one: a
// vertex and a triangle an element.
inline std::string three_mf(int side) {
    std::ostringstream m;
    m << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" xml:lang=\"en-US\" "
         "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">\n<resources><object id=\"1\" "
         "type=\"model\"><mesh><vertices>\n";
    for (int i = 0; i < side * side; ++i)
        m << "<vertex x=\"" << i % side << "\" y=\"" << i / side << "\" z=\"" << (i * 7 % 97) * 0.01 << "\"/>\n";
    m << "</vertices><triangles>\n";
    for (int r = 0; r + 1 < side; ++r)
        for (int c = 0; c + 1 < side; ++c) {
            const int a = r * side + c;
            m << "<triangle v1=\"" << a << "\" v2=\"" << a + 1 << "\" v3=\"" << a + side << "\"/>\n<triangle v1=\""
              << a + 1 << "\" v2=\"" << a + side + 1 << "\" v3=\"" << a + side << "\"/>\n";
        }
    m << "</triangles></mesh></object></resources>\n<build><item objectid=\"1\"/></build>\n</model>\n";
    return zip_archive(
        {{"[Content_Types].xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Types "
          "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
          "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"model\" "
          "ContentType=\"application/vnd.ms-package.3dmanufacturing-3dmodel+xml\"/></Types>"},
         {"_rels/.rels",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Relationships "
          "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
          "Target=\"/3D/3dmodel.model\" Id=\"rel0\" "
          "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"/></Relationships>"},
         {"3D/3dmodel.model", m.str()}});
}

}  // namespace model_fixtures
