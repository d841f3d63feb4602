; Word frequencies: n pseudo-random words of two or three syllables are counted in a ds_map,
; each new word also added to a ds_list in the order first seen; then the list is walked and
; each word's count looked up. Returns a checksum of the counts and word lengths, and the number
; of distinct words.
;   function main(n) {
;       var syll = ["ka", "lo", "mi", "ne", "ru", "ta", "vo", "shi", "ze", "po", "an", "qu"];
;       var counts = ds_map_create(), words = ds_list_create(), seed = 3;
;       for (var i = 0; i < n; i++) {
;           seed = (seed * 16807) % 2147483647;
;           var w = syll[seed % 12] + syll[(seed div 12) % 12];
;           if ((seed div 144) % 4 == 0) w += syll[(seed div 576) % 12];
;           if (ds_map_exists(counts, w)) ds_map_replace(counts, w, counts[? w] + 1);
;           else { ds_map_add(counts, w, 1); ds_list_add(words, w); }
;       }
;       var check = 0;
;       for (var k = 0; k < ds_list_size(words); k++) {
;           var w = words[| k];
;           check = (check * 31 + counts[? w] * string_length(w)) % 1000003;
;       }
;       var distinct = ds_list_size(words);
;       ds_map_destroy(counts); ds_list_destroy(words);
;       return check * 10000 + distinct;
;   }
== qel_Script_main args=1
    push.s "qu"
    conv.s.v
    push.s "an"
    conv.s.v
    push.s "po"
    conv.s.v
    push.s "ze"
    conv.s.v
    push.s "shi"
    conv.s.v
    push.s "vo"
    conv.s.v
    push.s "ta"
    conv.s.v
    push.s "ru"
    conv.s.v
    push.s "ne"
    conv.s.v
    push.s "mi"
    conv.s.v
    push.s "lo"
    conv.s.v
    push.s "ka"
    conv.s.v
    call.i @@NewQELArray@@ 12
    pop.v.v local $syll$
    call.i ds_map_create 0
    pop.v.v local $counts$
    call.i ds_list_create 0
    pop.v.v local $words$
    push.i.e 3
    pop.v.i local $seed$
    push.i.e 0
    pop.v.i local $i$
loop:
    push.l.v $i$
    push.v bargs $argument0$
    set.v.v lt
    bf counted
    push.l.v $seed$
    push.i 16807
    mul.i.v
    push.i 2147483647
    mod.i.v
    pop.v.v local $seed$
    ; w = syll[seed % 12] + syll[(seed div 12) % 12]
    push.l.v $seed$
    push.i.e 12
    mod.i.v
    conv.v.i
    push.v local $syll$ []
    push.l.v $seed$
    push.i.e 12
    rem.i.v
    push.i.e 12
    mod.i.v
    conv.v.i
    push.v local $syll$ []
    add.v.v
    pop.v.v local $w$
    push.l.v $seed$
    push.i 144
    rem.i.v
    push.i.e 4
    mod.i.v
    push.i.e 0
    set.i.v eq
    bf two
    push.l.v $w$
    push.l.v $syll$
    push.l.v $seed$
    push.i 576
    rem.i.v
    push.i.e 12
    mod.i.v
    conv.v.i
    pushaf
    add.v.v
    pop.v.v local $w$
two:
    push.l.v $w$
    push.l.v $counts$
    call.i ds_map_exists 2
    conv.v.b
    bf new_word
    push.l.v $w$
    push.l.v $counts$
    call.i ds_map_find_value 2
    push.i.e 1
    add.i.v
    push.l.v $w$
    push.l.v $counts$
    call.i ds_map_replace 3
    popz.v
    b next
new_word:
    push.i.e 1
    conv.i.v
    push.l.v $w$
    push.l.v $counts$
    call.i ds_map_add 3
    popz.v
    push.l.v $w$
    push.l.v $words$
    call.i ds_list_add 2
    popz.v
next:
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b loop
counted:
    push.i.e 0
    pop.v.i local $check$
    push.i.e 0
    pop.v.i local $k$
walk:
    push.l.v $k$
    push.l.v $words$
    call.i ds_list_size 1
    set.v.v lt
    bf walked
    push.l.v $k$
    push.l.v $words$
    call.i ds_list_find_value 2
    pop.v.v local $w$
    push.l.v $check$
    push.i.e 31
    mul.i.v
    push.l.v $w$
    push.l.v $counts$
    call.i ds_map_find_value 2
    push.l.v $w$
    call.i string_length 1
    mul.v.v
    add.v.v
    push.i 1000003
    mod.i.v
    pop.v.v local $check$
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b walk
walked:
    push.l.v $words$
    call.i ds_list_size 1
    pop.v.v local $distinct$
    push.l.v $counts$
    call.i ds_map_destroy 1
    popz.v
    push.l.v $words$
    call.i ds_list_destroy 1
    popz.v
    push.l.v $check$
    push.i 10000
    mul.i.v
    push.l.v $distinct$
    add.v.v
    ret.v
