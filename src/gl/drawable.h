// Drawables: geometry that lives on the GPU as one vertex array with its
// buffers, built once on the GL thread and drawn by one call. Language
// values of the Drawable, Glslprogram and Meshobject types hold their
// object through an ObjectBox.
#pragma once
#include <cstdint>

// Attribute locations shared by the drawables.
constexpr uint32_t kPositionLocation = 0;
constexpr uint32_t kNormalLocation = 1;
constexpr uint32_t kTexCoordLocation = 2;

class Drawable {
public:
    // GL primitive mode; only point sets read it, display-list items may set it.
    int32_t mode = 4;  // GL_TRIANGLES
    // Binds the vertex array and issues the one draw call (GL thread, with
    // the program and its uniforms already set).
    virtual void render() = 0;
    // Freeing through the base runs the shape's destructor; no destructor
    // makes a GL call: vertex arrays and buffers stay in their context.
    virtual ~Drawable() = default;
};

// The value of a Drawable, Glslprogram or Meshobject: a counted box around
// the object (count first, so the type table's reference counting applies).
struct ObjectBox {
    int32_t refcount;
    void* object;
};

// A new box with count 1 holding `object`.
ObjectBox* new_object_box(void* object);
// The box of a value slot and the object in it (null for a null box).
ObjectBox* box_of(const unsigned char* value);
void* boxed_object(const unsigned char* value);

struct Interpreter;
// Pushes `d` as a new Drawable value on the caller's stack. A null drawable
// (the GL thread built nothing: no window) raises error 427 and pushes
// nothing; true when the value was pushed.
bool push_drawable(Interpreter* ip, Drawable* d);
inline Drawable* drawable_of(const unsigned char* value) { return static_cast<Drawable*>(boxed_object(value)); }
