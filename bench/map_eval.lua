local sin, exp, sqrt, cos = math.sin, math.exp, math.sqrt, math.cos
local s = 0.0
for i = 1000000, 1, -1 do
  local t = i * 0.000001
  s = s + (sin(t * 3.0) * exp(0.0 - t) + sqrt(t + 1.0) * cos(t) - t * t / 7.0)
end
print(s)
