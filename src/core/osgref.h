// Retain and release of values that are osg::Referenced pointers. The scene
// export module installs the real operations; until then they do nothing.
#pragma once

using OsgRefFn = void (*)(void* object);
extern OsgRefFn osg_ref_hook;
extern OsgRefFn osg_unref_hook;

inline void osg_ref(void* object) { if (object && osg_ref_hook) osg_ref_hook(object); }
inline void osg_unref(void* object) { if (object && osg_unref_hook) osg_unref_hook(object); }
