// The index of every language type, set when the type is registered at
// start-up. Indices follow the fixed registration order, so they never move;
// each variable is named like the language constant that shows it.
#pragma once

extern int Symboltyp, Implfuntyp, Imploptyp, Booltyp, Inttyp, Realtyp;
extern int Stringtyp, Operatortyp, Maptyp, Diffoptyp, Diffop2typ, Diffop3typ;
extern int Listtyp, Complextyp, Dualtyp, Quattyp, DualQuattyp, Octtyp;
extern int Int2typ, Int3typ, Real2typ, Real3typ, Real4typ, Intl2typ;
extern int Intl3typ, Reall2typ, Reall3typ, Transform1typ, Line2typ, Transform2typ;
extern int Ctransform2typ, Dtransform2typ, Plane3typ, Transformtyp, Ctransformtyp, Dtransformtyp;
extern int Solidtyp, Polytyp, Polysettyp, Multvec2typ, Multvec3typ, FrameBuffertyp;
extern int Windowtyp, Drawabletyp, Glslprogramtyp, Meshobjecttyp, OSG_Nodetyp, OSG_Geodetyp;
extern int OSG_Grouptyp, OSG_Geometrytyp, OSG_Drawabletyp, OSG_DrawArraystyp, OSG_PrimitiveSettyp, Gluityp;
extern int Gluictyp;
