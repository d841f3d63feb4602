-- An inventory kept as a game keeps one: counts in a table keyed by item name, the names in a
-- list in the order they were first picked up. n pseudo-random turns each pick up an item (three
-- in four) or use one, which leaves the table and the list when its count reaches 0; used items
-- earn gold by the length of their name. Returns a checksum of the counts in list order plus the
-- gold.
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(6000000, function(n)
  local names = {}
  for i = 0, 63 do names[i] = "item_" .. i end
  local inv, order = {}, {}
  local seed, gold = 77, 0
  for _ = 1, n do
    seed = (seed * 16807) % 2147483647
    local item = names[seed % 64]
    if (seed // 64) % 4 < 3 then
      local count = inv[item]
      if count ~= nil then
        inv[item] = count + 1
      else
        inv[item] = 1
        order[#order + 1] = item
      end
    else
      local count = inv[item]
      if count ~= nil then
        count = count - 1
        gold = gold + #item
        if count == 0 then
          inv[item] = nil
          for k = 1, #order do
            if order[k] == item then table.remove(order, k) break end
          end
        else
          inv[item] = count
        end
      end
    end
  end
  local sum = 0
  for i = 1, #order do
    sum = (sum * 31 + inv[order[i]] * i) % 1000000007
  end
  return sum + gold
end)
