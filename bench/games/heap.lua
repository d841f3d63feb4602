-- A binary min-heap of item objects ordered by priority: n items pushed with pseudo-random
-- priorities, then all popped; the ids and priorities in the order they come out make a checksum.
local heap, count
local function push(item)
  local k = count
  heap[k] = item
  count = count + 1
  while k > 0 do
    local parent = (k - 1) // 2
    if heap[parent].pri <= heap[k].pri then break end
    local t = heap[parent]
    heap[parent] = heap[k]
    heap[k] = t
    k = parent
  end
end
local function pop()
  local top = heap[0]
  count = count - 1
  heap[0] = heap[count]
  local k = 0
  while true do
    local l = 2 * k + 1
    if l >= count then break end
    local c = l
    if l + 1 < count then
      if heap[l + 1].pri < heap[l].pri then c = l + 1 end
    end
    if heap[k].pri <= heap[c].pri then break end
    local t = heap[k]
    heap[k] = heap[c]
    heap[c] = t
    k = c
  end
  return top
end
dofile((arg[0]:match("^(.*/)") or "") .. "harness.lua")(200000, function(n)
  heap, count = {}, 0
  local seed = 12345
  for i = 0, n - 1 do
    seed = (seed * 16807) % 2147483647
    push({ pri = seed % 100000, id = i })
  end
  local sum = 0
  for _ = 0, n - 1 do
    local it = pop()
    sum = (sum * 31 + it.id + it.pri) % 1000000007
  end
  return sum
end)
