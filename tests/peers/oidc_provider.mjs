// Starts the independent OpenID Connect provider the tests run against, on 127.0.0.1 and the
// port given as the first argument (0: any free port). Prints "READY <issuer>" once it serves,
// and stops when its standard input closes (the test ended).
//
// Behaviour the tests rely on, beyond the package's defaults:
// - tokens carry aud "talvo-cli", preferred_username (the password grant's user name, otherwise
//   "johndoe") and groups ["testers"];
// - the password grant accepts only the password "correct horse battery";
// - a refresh token starting with "revoked" is refused with invalid_grant;
// - a refresh token starting with "no-id-token" gets an answer without id_token.
import { OAuth2Server } from 'oauth2-mock-server';

const port = Number(process.argv[2] ?? 0);
const server = new OAuth2Server();
await server.issuer.keys.generate('RS256');

server.service.on('beforeTokenSigning', (token, req) => {
  token.payload.aud = 'talvo-cli';
  token.payload.preferred_username = req.body?.username ?? 'johndoe';
  token.payload.groups = ['testers'];
});

server.service.on('beforeResponse', (response, req) => {
  const body = req.body ?? {};
  if (body.grant_type === 'password' && body.password !== 'correct horse battery') {
    response.statusCode = 401;
    response.body = { error: 'invalid_grant', error_description: 'Invalid user credentials' };
  }
  if (body.grant_type === 'refresh_token' && String(body.refresh_token).startsWith('revoked')) {
    response.statusCode = 400;
    response.body = { error: 'invalid_grant', error_description: 'Token is not active' };
  }
  if (body.grant_type === 'refresh_token' && String(body.refresh_token).startsWith('no-id-token')) {
    delete response.body.id_token;
  }
});

await server.start(port, '127.0.0.1');
console.log(`READY ${server.issuer.url}`);

process.stdin.on('end', async () => {
  await server.stop();
  process.exit(0);
});
process.stdin.resume();
