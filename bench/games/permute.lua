-- Every ordering of eight items, by a recursive function of six arguments that builds a small
-- table of the items still free in every call. Returns a checksum over all the orderings.
local function perm(items, used, depth, n, acc, weight)
  if depth == n then return (acc * weight) % 1000003 end
  local avail, k = {}, 0
  for i = 0, n - 1 do
    if used & (1 << i) == 0 then avail[k] = i; k = k + 1 end
  end
  local total = 0
  for j = 0, k - 1 do
    local i = avail[j]
    total = total + perm(items, used | (1 << i), depth + 1, n, (acc * 31 + items[i]) % 1000003, weight + j)
  end
  return total % 1000000007
end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(12, function(rounds)
  local total = 0
  for r = 0, rounds - 1 do
    local items = {}
    for i = 0, 7 do items[i] = (r * 7 + i * i * 3 + 1) % 97 end
    total = (total + perm(items, 0, 0, 8, r, 1)) % 1000000007
  end
  return total
end)
