// The scene of raytrace_picture.zq for POV-Ray 3.7 (bench/run.sh): the eye at
// the origin looking along -z with a 90 degree horizontal view.
global_settings { ambient_light rgb 0 max_trace_level 8 }
camera { perspective location <0, 0, 0> look_at <0, 0, -1> right <-4/3, 0, 0> up <0, 1, 0> angle 90 }
light_source { <5, 8, 2> color rgb 1 }
#declare Dull = finish { ambient 0.2 diffuse 1 }
box { <-50, -101.5, -60>, <50, -1.5, 40> pigment { rgb <0.6, 0.6, 0.6> } finish { Dull } }
sphere { <-4.65, -1.25, -6>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-4.5, -1.15, -7>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-4.35, -1.2, -8>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-4.65, -1.25, -9>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-4.5, -1.15, -10>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-4.35, -1.2, -11>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-4.65, -1.25, -12>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-4.5, -1.15, -13>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-4.35, -1.2, -14>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-4.65, -1.25, -15>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-3.65, -1.2, -6.4>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-3.5, -1.25, -7.4>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-3.35, -1.15, -8.4>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-3.65, -1.2, -9.4>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-3.5, -1.25, -10.4>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-3.35, -1.15, -11.4>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-3.65, -1.2, -12.4>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-3.5, -1.25, -13.4>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-3.35, -1.15, -14.4>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-3.65, -1.2, -15.4>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-2.65, -1.15, -6.2>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-2.5, -1.2, -7.2>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-2.35, -1.25, -8.2>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-2.65, -1.15, -9.2>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-2.5, -1.2, -10.2>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-2.35, -1.25, -11.2>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-2.65, -1.15, -12.2>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-2.5, -1.2, -13.2>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-2.35, -1.25, -14.2>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-2.65, -1.15, -15.2>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-1.65, -1.25, -6>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-1.5, -1.15, -7>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-1.35, -1.2, -8>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-1.65, -1.25, -9>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-1.5, -1.15, -10>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-1.35, -1.2, -11>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-1.65, -1.25, -12>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-1.5, -1.15, -13>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-1.35, -1.2, -14>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-1.65, -1.25, -15>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-0.65, -1.2, -6.4>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-0.5, -1.25, -7.4>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-0.35, -1.15, -8.4>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-0.65, -1.2, -9.4>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-0.5, -1.25, -10.4>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-0.35, -1.15, -11.4>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-0.65, -1.2, -12.4>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-0.5, -1.25, -13.4>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-0.35, -1.15, -14.4>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <-0.65, -1.2, -15.4>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <0.35, -1.15, -6.2>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <0.5, -1.2, -7.2>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <0.65, -1.25, -8.2>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <0.35, -1.15, -9.2>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <0.5, -1.2, -10.2>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <0.65, -1.25, -11.2>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <0.35, -1.15, -12.2>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <0.5, -1.2, -13.2>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <0.65, -1.25, -14.2>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <0.35, -1.15, -15.2>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <1.35, -1.25, -6>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <1.5, -1.15, -7>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <1.65, -1.2, -8>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <1.35, -1.25, -9>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <1.5, -1.15, -10>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <1.65, -1.2, -11>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <1.35, -1.25, -12>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <1.5, -1.15, -13>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <1.65, -1.2, -14>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <1.35, -1.25, -15>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <2.35, -1.2, -6.4>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <2.5, -1.25, -7.4>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <2.65, -1.15, -8.4>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <2.35, -1.2, -9.4>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <2.5, -1.25, -10.4>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <2.65, -1.15, -11.4>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <2.35, -1.2, -12.4>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <2.5, -1.25, -13.4>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <2.65, -1.15, -14.4>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <2.35, -1.2, -15.4>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <3.35, -1.15, -6.2>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <3.5, -1.2, -7.2>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <3.65, -1.25, -8.2>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <3.35, -1.15, -9.2>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <3.5, -1.2, -10.2>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <3.65, -1.25, -11.2>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <3.35, -1.15, -12.2>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <3.5, -1.2, -13.2>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <3.65, -1.25, -14.2>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <3.35, -1.15, -15.2>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <4.35, -1.25, -6>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <4.5, -1.15, -7>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <4.65, -1.2, -8>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <4.35, -1.25, -9>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <4.5, -1.15, -10>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <4.65, -1.2, -11>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <4.35, -1.25, -12>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <4.5, -1.15, -13>, 0.35 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <4.65, -1.2, -14>, 0.3 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
sphere { <4.35, -1.25, -15>, 0.25 pigment { rgb <0.9, 0.5, 0.2> } finish { Dull } }
difference {
  box { <-2.2, -1.5, -4.5>, <-1, -0.3, -3.3> }
  sphere { <-1, -0.3, -3.3>, 0.7 }
  pigment { rgb <0.3, 0.5, 0.9> } finish { Dull }
}
sphere { <1.5, -0.7, -4>, 0.8
  pigment { rgbt 1 } finish { ambient 0 diffuse 0 reflection { 0, 1 fresnel on } conserve_energy }
  interior { ior 1.5 }
}
