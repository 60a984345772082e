local function loop(n, acc)
  if n > 0 then return loop(n - 1, acc + 1) end
  return acc
end
print(loop(1000000, 0))
