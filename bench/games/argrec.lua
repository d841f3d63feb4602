-- Takeuchi's function, a three-argument recursion, summed over a row of starting points.
local function tak(x, y, z)
  if y < x then
    return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y))
  end
  return z
end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(12, function(n)
  local total = 0
  for i = 0, n - 1 do
    total = total + tak(12 + i % 6, 6 + i % 4, i % 3) * (i + 1)
  end
  return total
end)
