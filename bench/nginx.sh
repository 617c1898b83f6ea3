# Sourced by the benchmarks: nginx (Debian's nginx-light) as the peer that
# serves a static 100-byte JSON file, the floor of what a server can answer.
#   nginx_static DIR PORT [CERT KEY]
# writes DIR/www/health.json and DIR/nginx/nginx.conf (over TLS when CERT and
# KEY are given) and starts nginx in the background; its pid is in $!.
# nginx's workers run as an unprivileged user: DIR (from mktemp, mode 0700)
# is opened to them for reading, or every answer would be a 403.
nginx_static() {
    local dir=$1 port=$2 cert=${3:-} key=${4:-} listen tls=""
    mkdir -p "$dir/www" "$dir/nginx"
    chmod 0755 "$dir" "$dir/www"
    printf '{"status":"ok","timestamp":"2026-12-14T09:53:00.123456789Z","padding":"xxxxxxxxxxxxxxxxxxxxxxxxxx"}\n' > "$dir/www/health.json"
    [ "$(stat -c %s "$dir/www/health.json")" = 100 ] || { echo "static file is not 100 bytes"; exit 2; }
    listen="127.0.0.1:$port"
    if [ -n "$cert" ]; then
        listen="$listen ssl"
        tls="ssl_certificate $cert; ssl_certificate_key $key; ssl_protocols TLSv1.2 TLSv1.3;"
    fi
    cat > "$dir/nginx/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $dir/nginx/nginx.pid;
error_log $dir/nginx/error.log;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $dir/nginx/body;
    proxy_temp_path $dir/nginx/proxy;
    fastcgi_temp_path $dir/nginx/fastcgi;
    uwsgi_temp_path $dir/nginx/uwsgi;
    scgi_temp_path $dir/nginx/scgi;
    server {
        listen $listen;
        $tls
        root $dir/www;
        default_type application/json;
    }
}
CONF
    /usr/sbin/nginx -p "$dir/nginx" -c "$dir/nginx/nginx.conf" &
}
