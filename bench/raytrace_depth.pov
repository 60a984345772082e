// The same scene as raytrace_depth.zq for POV-Ray 3.7 (bench/run.sh). The
// eye is at the origin looking along -z with a 90 degree horizontal view.
camera { perspective location <0, 0, 0> look_at <0, 0, -1> right <-4/3, 0, 0> up <0, 1, 0> angle 90 }
light_source { <0, 0, 0> color rgb 1 }
sphere { <-1.5, 0.2, -4>, 1 pigment { rgb 1 } }
sphere { <1.6, -0.3, -5>, 1 pigment { rgb 1 } }
sphere { <0, 1.2, -6>, 0.7 pigment { rgb 1 } }
difference {
  box { <-0.6, -0.9, -4.2>, <0.6, 0.3, -3.0> }
  cylinder { <0, -0.3, -5>, <0, -0.3, -3>, 0.35 }
  cylinder { <-1, -0.3, -3.6>, <1, -0.3, -3.6>, 0.35 }
  pigment { rgb 1 }
}
