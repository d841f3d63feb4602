-- Collatz chain lengths of 1..n, each by a function with a while loop; the longest one kept in
-- two globals.
local G = {}
local function chain(x)
  local len = 1
  while x ~= 1 do
    if x % 2 == 0 then x = x / 2 else x = 3 * x + 1 end
    len = len + 1
  end
  return len
end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(110000, function(n)
  G.best, G.best_at = 0, 0
  for i = 1, n do
    local len = chain(i)
    if len > G.best then
      G.best = len
      G.best_at = i
    end
  end
  return G.best * 1000000 + G.best_at
end)
