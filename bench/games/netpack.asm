; Buffers: each frame the state of 32 entities is written into a growing buffer as a network
; packet would be (a header of u8 and u16, per entity u16, s32, s32, s16 and f32, a closing
; string), then read back from the start as the receiver does, which applies it and moves the
; entities for the next frame. Returns a checksum of everything read.
;   function main(n) {
;       var buf = buffer_create(256, buffer_grow, 1);
;       var ex = [], ey = [], ehp = [];
;       for (var i = 0; i < 32; i++) { ex[i] = (i * 17) % 500; ey[i] = (i * 29) % 400; ehp[i] = 100 - i * 9; }
;       var check = 0;
;       for (var f = 0; f < n; f++) {
;           buffer_seek(buf, buffer_seek_start, 0);
;           buffer_write(buf, buffer_u8, 7);
;           buffer_write(buf, buffer_u16, f % 65536);
;           buffer_write(buf, buffer_u8, 32);
;           for (var i = 0; i < 32; i++) {
;               buffer_write(buf, buffer_u16, i);
;               buffer_write(buf, buffer_s32, ex[i]);
;               buffer_write(buf, buffer_s32, ey[i]);
;               buffer_write(buf, buffer_s16, ehp[i]);
;               buffer_write(buf, buffer_f32, ex[i] * 0.25);
;           }
;           buffer_write(buf, buffer_string, "end");
;           var size = buffer_tell(buf);
;           buffer_seek(buf, buffer_seek_start, 0);
;           var type = buffer_read(buf, buffer_u8);
;           var frame = buffer_read(buf, buffer_u16);
;           var count = buffer_read(buf, buffer_u8);
;           for (var k = 0; k < count; k++) {
;               var id = buffer_read(buf, buffer_u16);
;               var px = buffer_read(buf, buffer_s32);
;               var py = buffer_read(buf, buffer_s32);
;               var hp = buffer_read(buf, buffer_s16);
;               var fx = buffer_read(buf, buffer_f32);
;               check = (check + id * 3 + px + py * 7 + hp + floor(fx)) % 1000003;
;               ex[id] = (px + 3 + f % 5) % 500;
;               ey[id] = (py + 1 + id % 3) % 400;
;               ehp[id] = (hp + 995) % 1000 - 500;
;           }
;           var tag = buffer_read(buf, buffer_string);
;           check = (check + size + type + frame + string_length(tag)) % 1000003;
;       }
;       buffer_delete(buf);
;       return check;
;   }
== qel_Script_main args=1
    push.i.e 1
    conv.i.v
    push.i.e 1
    conv.i.v
    push.i 256
    conv.i.v
    call.i buffer_create 3
    pop.v.v local $buf$
    call.i @@NewQELArray@@ 0
    pop.v.v local $ex$
    call.i @@NewQELArray@@ 0
    pop.v.v local $ey$
    call.i @@NewQELArray@@ 0
    pop.v.v local $ehp$
    push.i.e 0
    pop.v.i local $i$
init:
    push.l.v $i$
    push.i.e 32
    set.i.v lt
    bf init_done
    push.l.v $i$
    push.i.e 17
    mul.i.v
    push.i 500
    mod.i.v
    push.i.e -7
    push.l.v $i$
    conv.v.i
    pop.v.v stack $ex$ []
    push.l.v $i$
    push.i.e 29
    mul.i.v
    push.i 400
    mod.i.v
    push.i.e -7
    push.l.v $i$
    conv.v.i
    pop.v.v stack $ey$ []
    push.i.e 100
    push.l.v $i$
    push.i.e 9
    mul.i.v
    sub.v.i
    push.i.e -7
    push.l.v $i$
    conv.v.i
    pop.v.v stack $ehp$ []
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b init
init_done:
    push.i.e 0
    pop.v.i local $check$
    push.i.e 0
    pop.v.i local $f$
frames:
    push.l.v $f$
    push.v bargs $argument0$
    set.v.v lt
    bf frames_done
    push.i.e 0
    conv.i.v
    push.i.e 0
    conv.i.v
    push.l.v $buf$
    call.i buffer_seek 3
    popz.v
    push.i.e 7
    conv.i.v
    push.i.e 1
    conv.i.v
    push.l.v $buf$
    call.i buffer_write 3
    popz.v
    push.l.v $f$
    push.i 65536
    mod.i.v
    push.i.e 3
    conv.i.v
    push.l.v $buf$
    call.i buffer_write 3
    popz.v
    push.i.e 32
    conv.i.v
    push.i.e 1
    conv.i.v
    push.l.v $buf$
    call.i buffer_write 3
    popz.v
    push.i.e 0
    pop.v.i local $i$
pack:
    push.l.v $i$
    push.i.e 32
    set.i.v lt
    bf pack_done
    push.l.v $i$
    push.i.e 3
    conv.i.v
    push.l.v $buf$
    call.i buffer_write 3
    popz.v
    push.i.e -7
    push.l.v $i$
    conv.v.i
    push.v stack $ex$ []
    push.i.e 6
    conv.i.v
    push.l.v $buf$
    call.i buffer_write 3
    popz.v
    push.i.e -7
    push.l.v $i$
    conv.v.i
    push.v stack $ey$ []
    push.i.e 6
    conv.i.v
    push.l.v $buf$
    call.i buffer_write 3
    popz.v
    push.i.e -7
    push.l.v $i$
    conv.v.i
    push.v stack $ehp$ []
    push.i.e 4
    conv.i.v
    push.l.v $buf$
    call.i buffer_write 3
    popz.v
    push.i.e -7
    push.l.v $i$
    conv.v.i
    push.v stack $ex$ []
    push.d 0.25
    mul.d.v
    push.i.e 8
    conv.i.v
    push.l.v $buf$
    call.i buffer_write 3
    popz.v
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local $i$
    b pack
pack_done:
    push.s "end"
    conv.s.v
    push.i.e 11
    conv.i.v
    push.l.v $buf$
    call.i buffer_write 3
    popz.v
    push.l.v $buf$
    call.i buffer_tell 1
    pop.v.v local $size$
    push.i.e 0
    conv.i.v
    push.i.e 0
    conv.i.v
    push.l.v $buf$
    call.i buffer_seek 3
    popz.v
    push.i.e 1
    conv.i.v
    push.l.v $buf$
    call.i buffer_read 2
    pop.v.v local $type$
    push.i.e 3
    conv.i.v
    push.l.v $buf$
    call.i buffer_read 2
    pop.v.v local $frame$
    push.i.e 1
    conv.i.v
    push.l.v $buf$
    call.i buffer_read 2
    pop.v.v local $count$
    push.i.e 0
    pop.v.i local $k$
unpack:
    push.l.v $k$
    push.l.v $count$
    set.v.v lt
    bf unpack_done
    push.i.e 3
    conv.i.v
    push.l.v $buf$
    call.i buffer_read 2
    pop.v.v local $id$
    push.i.e 6
    conv.i.v
    push.l.v $buf$
    call.i buffer_read 2
    pop.v.v local $px$
    push.i.e 6
    conv.i.v
    push.l.v $buf$
    call.i buffer_read 2
    pop.v.v local $py$
    push.i.e 4
    conv.i.v
    push.l.v $buf$
    call.i buffer_read 2
    pop.v.v local $hp$
    push.i.e 8
    conv.i.v
    push.l.v $buf$
    call.i buffer_read 2
    pop.v.v local $fx$
    push.l.v $check$
    push.l.v $id$
    push.i.e 3
    mul.i.v
    add.v.v
    push.l.v $px$
    add.v.v
    push.l.v $py$
    push.i.e 7
    mul.i.v
    add.v.v
    push.l.v $hp$
    add.v.v
    push.l.v $fx$
    call.i floor 1
    add.v.v
    push.i 1000003
    mod.i.v
    pop.v.v local $check$
    push.l.v $px$
    push.i.e 3
    add.i.v
    push.l.v $f$
    push.i.e 5
    mod.i.v
    add.v.v
    push.i 500
    mod.i.v
    push.i.e -7
    push.l.v $id$
    conv.v.i
    pop.v.v stack $ex$ []
    push.l.v $py$
    push.i.e 1
    add.i.v
    push.l.v $id$
    push.i.e 3
    mod.i.v
    add.v.v
    push.i 400
    mod.i.v
    push.i.e -7
    push.l.v $id$
    conv.v.i
    pop.v.v stack $ey$ []
    push.l.v $hp$
    push.i 995
    add.i.v
    push.i 1000
    mod.i.v
    push.i 500
    sub.i.v
    push.i.e -7
    push.l.v $id$
    conv.v.i
    pop.v.v stack $ehp$ []
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local $k$
    b unpack
unpack_done:
    push.i.e 11
    conv.i.v
    push.l.v $buf$
    call.i buffer_read 2
    pop.v.v local $tag$
    push.l.v $check$
    push.l.v $size$
    add.v.v
    push.l.v $type$
    add.v.v
    push.l.v $frame$
    add.v.v
    push.l.v $tag$
    call.i string_length 1
    add.v.v
    push.i 1000003
    mod.i.v
    pop.v.v local $check$
    push.l.v $f$
    push.i.e 1
    add.i.v
    pop.v.v local $f$
    b frames
frames_done:
    push.l.v $buf$
    call.i buffer_delete 1
    popz.v
    push.l.v $check$
    ret.v
