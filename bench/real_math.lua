local sin, sqrt, exp = math.sin, math.sqrt, math.exp
local function acc(n, s)
  if n > 0 then return acc(n - 1, s + sin(n * 0.001) * sqrt(n) + exp(-0.000001 * n)) end
  return s
end
print(acc(300000, 0.0))
