/*
 * Both hooks start null, so osg_ref and osg_unref do nothing until they are set.
 */
#include "core/osgref.h"

OsgRefFn osg_ref_hook = nullptr;
OsgRefFn osg_unref_hook = nullptr;
