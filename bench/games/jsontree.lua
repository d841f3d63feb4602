-- A document tree as a game keeps a save file or a level description: nested tables (a node holds
-- an id, a label, a flag, a score, a position table, a mixed array of tags and an array of four
-- child nodes, four levels deep), walked recursively by a generic hasher that asks each value its
-- type and visits a table's fields with pairs. Fields are visited in whatever order the table
-- keeps them, so a node's hash is a sum over its fields. Arrays carry a metatable that tells them
-- from records. The tree is rebuilt every eighth round; returns a checksum of the n hashes.
local ARRAY = {}
local function array(t) return setmetatable(t, ARRAY) end
local function next_seed(s) return s * 16807 % 2147483647 end
local function node(depth, seed)
  local self = {
    id = seed % 1000,
    label = "node" .. tostring(seed % 97),
    active = seed % 3 == 0,
    score = (seed % 40) / 4,
    pos = { x = seed % 640, y = seed % 480 },
    tags = array({ seed % 7, "t" .. tostring(seed % 5), seed % 2 == 0 }),
    children = array({}),
  }
  if depth > 0 then
    for c = 0, 3 do self.children[#self.children + 1] = node(depth - 1, next_seed(seed + c)) end
  end
  return self
end
local floor = math.floor
local function hash_value(v)
  local t = type(v)
  if t == "table" then
    if getmetatable(v) ~= ARRAY then
      local h = 0
      for name, member in pairs(v) do
        h = (h + #name * 131 + hash_value(member) * name:byte(1)) % 1000003
      end
      return (h + 7) % 1000003
    end
    local h = 1
    for i = 1, #v do h = (h * 31 + hash_value(v[i])) % 1000003 end
    return h
  elseif t == "string" then
    return #v * 3 + v:byte(1)
  elseif t == "number" then
    return floor(v * 4)
  elseif t == "boolean" then
    return v and 5 or 2
  end
  return 1
end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(1000, function(n)
  local total, tree = 0, nil
  for r = 0, n - 1 do
    if r & 7 == 0 then tree = node(4, 1000 + r) end
    total = (total * 3 + hash_value(tree)) % 1000000007
  end
  return total
end)
