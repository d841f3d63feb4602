-- A five-argument recursion: every call takes and passes all five.
local function walk(depth, a, b, c, d)
  if depth < 1 then return a + b * 2 + c * 3 + d * 4 end
  return walk(depth - 1, b, c, d, a + 1) + walk(depth - 1, d, a, b, c + 2)
end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(22, function(n) return walk(n, 1, 2, 3, 4) end)
