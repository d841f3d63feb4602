; Game of life on an 80 x 50 torus held by self as two arrays of rows, double-buffered: each
; generation reads self.cells and writes self.spare, then the two swap. Rows above and below
; are taken into locals and read by index; the row itself is read through the nested forms.
; Returns the population times 100000 plus a checksum of where the live cells are.
;   function main(gens) {
;       var w = 80, h = 50, seed = 7;
;       cells = []; spare = [];
;       for (var y = 0; y < h; y++)
;           for (var x = 0; x < w; x++) {
;               seed = (seed * 16807) % 2147483647;
;               cells[y][x] = (seed % 4 == 0) ? 1 : 0;
;               spare[y][x] = 0;
;           }
;       for (var g = 0; g < gens; g++) {
;           for (var y = 0; y < h; y++) {
;               var above = cells[(y == 0) ? h - 1 : y - 1];
;               var below = cells[(y == h - 1) ? 0 : y + 1];
;               for (var x = 0; x < w; x++) {
;                   var l = (x == 0) ? w - 1 : x - 1, r = (x == w - 1) ? 0 : x + 1;
;                   var n = above[l] + above[x] + above[r] + cells[y][l] + cells[y][r]
;                         + below[l] + below[x] + below[r];
;                   spare[y][x] = (n == 3 || (n == 2 && cells[y][x] == 1)) ? 1 : 0;
;               }
;           }
;           var t = cells; cells = spare; spare = t;
;       }
;       var pop = 0, where = 0;
;       for (var y = 0; y < h; y++)
;           for (var x = 0; x < w; x++)
;               if (cells[y][x] == 1) { pop++; where = (where + y * w + x) % 100000; }
;       return pop * 100000 + where;
;   }
== qel_Script_main args=1
    push.i.e 80
    pop.v.i local $w$
    push.i.e 50
    pop.v.i local $h$
    push.i.e 7
    pop.v.i local $seed$
    call.i @@NewQELArray@@ 0
    pop.v.v self $cells$
    call.i @@NewQELArray@@ 0
    pop.v.v self $spare$
    push.i.e 0
    pop.v.i local $y$
seed_rows:
    push.l.v $y$
    push.l.v $h$
    set.v.v lt
    bf seeded
    push.i.e 0
    pop.v.i local $x$
seed_cols:
    push.l.v $x$
    push.l.v $w$
    set.v.v lt
    bf seed_next_row
    push.l.v $seed$
    push.i 16807
    mul.i.v
    push.i 2147483647
    mod.i.v
    pop.v.v local $seed$
    ; cells[y][x] = (seed % 4 == 0) ? 1 : 0, self named by a kind on the stack
    push.l.v $seed$
    push.i.e 4
    mod.i.v
    push.i.e 0
    set.i.v eq
    bf seed_dead
    push.i.e 1
    b seed_store
seed_dead:
    push.i.e 0
seed_store:
    conv.i.v
    push.i.e -1
    push.l.v $y$
    conv.v.i
    push.v stack $cells$ +wr
    push.l.v $x$
    conv.v.i
    popaf
    ; spare[y][x] = 0, the row made by pushac on self.spare's value
    push.i.e 0
    conv.i.v
    push.v self $spare$
    push.l.v $y$
    conv.v.i
    pushac
    push.l.v $x$
    conv.v.i
    popaf
    push.l.v $x$
    push.i.e 1
    add.i.v
    pop.v.v local $x$
    b seed_cols
seed_next_row:
    push.l.v $y$
    push.i.e 1
    add.i.v
    pop.v.v local $y$
    b seed_rows
seeded:
    push.i.e 0
    pop.v.i local $g$
generations:
    push.l.v $g$
    push.v bargs $argument0$
    set.v.v lt
    bf evolved
    push.i.e 0
    pop.v.i local $y$
rows:
    push.l.v $y$
    push.l.v $h$
    set.v.v lt
    bf rows_done
    ; above = cells[(y == 0) ? h - 1 : y - 1]
    push.l.v $y$
    push.i.e 0
    set.i.v eq
    bf above_inner
    push.l.v $h$
    push.i.e 1
    sub.i.v
    b above_index
above_inner:
    push.l.v $y$
    push.i.e 1
    sub.i.v
above_index:
    conv.v.i
    push.v self $cells$ []
    pop.v.v local $above$
    ; below = cells[(y == h - 1) ? 0 : y + 1]
    push.l.v $y$
    push.l.v $h$
    push.i.e 1
    sub.i.v
    set.v.v eq
    bf below_inner
    push.i.e 0
    conv.i.v
    b below_index
below_inner:
    push.l.v $y$
    push.i.e 1
    add.i.v
below_index:
    conv.v.i
    push.v self $cells$ []
    pop.v.v local $below$
    push.i.e 0
    pop.v.i local $x$
cols:
    push.l.v $x$
    push.l.v $w$
    set.v.v lt
    bf cols_done
    ; l = (x == 0) ? w - 1 : x - 1
    push.l.v $x$
    push.i.e 0
    set.i.v eq
    bf left_inner
    push.l.v $w$
    push.i.e 1
    sub.i.v
    b left_store
left_inner:
    push.l.v $x$
    push.i.e 1
    sub.i.v
left_store:
    pop.v.v local $l$
    ; r = (x == w - 1) ? 0 : x + 1
    push.l.v $x$
    push.l.v $w$
    push.i.e 1
    sub.i.v
    set.v.v eq
    bf right_inner
    push.i.e 0
    conv.i.v
    b right_store
right_inner:
    push.l.v $x$
    push.i.e 1
    add.i.v
right_store:
    pop.v.v local $r$
    ; n = above[l] + above[x] + above[r] + cells[y][l] + cells[y][r] + below[l] + below[x] + below[r]
    push.l.v $l$
    conv.v.i
    push.v local $above$ []
    push.l.v $x$
    conv.v.i
    push.v local $above$ []
    add.v.v
    push.l.v $r$
    conv.v.i
    push.v local $above$ []
    add.v.v
    push.v self $cells$
    push.l.v $y$
    conv.v.i
    pushaf
    push.l.v $l$
    conv.v.i
    pushaf
    add.v.v
    push.i.e -1
    push.l.v $y$
    conv.v.i
    push.v stack $cells$ []
    push.l.v $r$
    conv.v.i
    pushaf
    add.v.v
    push.l.v $l$
    conv.v.i
    push.v local $below$ []
    add.v.v
    push.l.v $x$
    conv.v.i
    push.v local $below$ []
    add.v.v
    push.l.v $r$
    conv.v.i
    push.v local $below$ []
    add.v.v
    pop.v.v local $n$
    ; spare[y][x] = (n == 3 || (n == 2 && cells[y][x] == 1)) ? 1 : 0
    push.l.v $n$
    push.i.e 3
    set.i.v eq
    bt born
    push.l.v $n$
    push.i.e 2
    set.i.v eq
    bf dies
    push.l.v $y$
    conv.v.i
    push.v self $cells$ []
    push.l.v $x$
    conv.v.i
    pushaf
    push.i.e 1
    set.i.v eq
    bf dies
born:
    push.i.e 1
    b store
dies:
    push.i.e 0
store:
    conv.i.v
    push.l.v $y$
    conv.v.i
    push.v self $spare$ +wr
    push.l.v $x$
    conv.v.i
    popaf
    push.l.v $x$
    push.i.e 1
    add.i.v
    pop.v.v local $x$
    b cols
cols_done:
    push.l.v $y$
    push.i.e 1
    add.i.v
    pop.v.v local $y$
    b rows
rows_done:
    push.v self $cells$
    pop.v.v local $t$
    push.v self $spare$
    pop.v.v self $cells$
    push.l.v $t$
    pop.v.v self $spare$
    push.l.v $g$
    push.i.e 1
    add.i.v
    pop.v.v local $g$
    b generations
evolved:
    push.i.e 0
    pop.v.i local $pop$
    push.i.e 0
    pop.v.i local $where$
    push.i.e 0
    pop.v.i local $y$
count_rows:
    push.l.v $y$
    push.l.v $h$
    set.v.v lt
    bf counted
    push.i.e 0
    pop.v.i local $x$
count_cols:
    push.l.v $x$
    push.l.v $w$
    set.v.v lt
    bf count_next_row
    push.v self $cells$
    push.l.v $y$
    conv.v.i
    pushaf
    push.l.v $x$
    conv.v.i
    pushaf
    push.i.e 1
    set.i.v eq
    bf count_next
    push.l.v $pop$
    push.i.e 1
    add.i.v
    pop.v.v local $pop$
    push.l.v $where$
    push.l.v $y$
    push.l.v $w$
    mul.v.v
    add.v.v
    push.l.v $x$
    add.v.v
    push.i 100000
    mod.i.v
    pop.v.v local $where$
count_next:
    push.l.v $x$
    push.i.e 1
    add.i.v
    pop.v.v local $x$
    b count_cols
count_next_row:
    push.l.v $y$
    push.i.e 1
    add.i.v
    pop.v.v local $y$
    b count_rows
counted:
    push.l.v $pop$
    push.i 100000
    mul.i.v
    push.l.v $where$
    add.v.v
    ret.v
